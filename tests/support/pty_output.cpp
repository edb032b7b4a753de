#include "support/pty_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>

namespace roadsim {
namespace {

// An application program command: the programs under test never write one.
constexpr std::string_view marker = "\x1b_roadsim-test-sync\x1b\\";

constexpr std::chrono::seconds syncDeadline{60};

// How many bytes at the end of `s` may be the first part of a marker still on its way.
std::size_t markerStartAtEnd(std::string_view s) {
    for (std::size_t n = std::min(s.size(), marker.size() - 1); n > 0; --n) {
        if (s.substr(s.size() - n) == marker.substr(0, n)) return n;
    }
    return 0;
}

}  // namespace

PtyOutput::PtyOutput(int master) : master(master) {
    char name[128];
    if (ptsname_r(master, name, sizeof name) == 0) {
        // Non-blocking: the marker must never wait for a reader, which is this object itself.
        writer = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (writer < 0) throw std::runtime_error("cannot open the pseudo-terminal's slave side");
}

PtyOutput::~PtyOutput() { close(writer); }

void PtyOutput::readSome(int timeoutMs) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0) return;
    char buffer[65536];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
}

std::string PtyOutput::poll(int timeoutMs) {
    readSome(timeoutMs);
    const std::size_t ready = pending.size() - markerStartAtEnd(pending);
    std::string out = pending.substr(0, ready);
    pending.erase(0, ready);
    return out;
}

std::string PtyOutput::sync() {
    const auto deadline = std::chrono::steady_clock::now() + syncDeadline;
    const auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
    std::string_view rest = marker;
    while (!rest.empty()) {
        const ssize_t n = ::write(writer, rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw std::runtime_error("cannot write to the pseudo-terminal");
        } else {
            // The terminal's buffer is full: make room by reading.
            if (late()) throw std::runtime_error("the pseudo-terminal takes no more output");
            readSome(20);
        }
    }
    for (;;) {
        const std::size_t at = pending.find(marker);
        if (at != std::string::npos) {
            std::string out = pending.substr(0, at);
            pending.erase(0, at + marker.size());
            return out;
        }
        if (late()) throw std::runtime_error("the program's output did not arrive in time");
        readSome(50);
    }
}

}  // namespace roadsim
