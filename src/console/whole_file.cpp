/*
 * Gathers input in chunks until it ends, the limit is passed, a read fails or the caller asks to
 * stop. The POSIX version polls before each read, so a stop is seen even while nothing arrives;
 * the Windows version asks only after a chunk has come in. After a failure the text keeps whatever
 * was read before it.
 */
#include "console/whole_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace roadsim {

namespace {

constexpr std::size_t chunk = 65536;

}  // namespace

#ifndef _WIN32

int readWholeFile(const std::string& file, std::string& text, std::size_t limit,
                  const std::function<bool()>& stop) {
    text.clear();
    // Opened without waiting: a FIFO with no writer yet then waits in poll(), where a stop is
    // seen, instead of in open(), where it is not.
    const bool standardInput = file == "-";
    const int fd = standardInput ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != 0 ? errno : EIO;
    int failed = 0;
    struct stat status{};
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) failed = EISDIR;
    char buffer[chunk];
    while (failed == 0) {
        if (stop && stop()) {
            failed = EINTR;
            break;
        }
        pollfd ready{fd, POLLIN, 0};
        // A timeout gives 0 and goes round again, so a silent input still gets to the stop check
        // about every 100 ms.
        const int events = poll(&ready, 1, 100);
        if (events < 0 && errno != EINTR) failed = errno;
        if (events <= 0) continue;
        // One byte past the limit is enough to prove the input too long: with limit 10 and 8 bytes
        // held, room is 3, and an 11th byte gives EFBIG.
        const std::size_t room = limit + 1 - std::min(text.size(), limit);
        const ssize_t got = ::read(fd, buffer, std::min(room, sizeof buffer));
        if (got == 0) break;
        if (got < 0) {
            // The descriptor may be non-blocking, so a read can find nothing even after poll; that
            // only means another round.
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) failed = errno;
            continue;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limit) failed = EFBIG;
    }
    if (!standardInput) ::close(fd);
    return failed;
}

#else

// Windows has no FIFOs to wait on: the standard library's reads, looked at between chunks.
int readWholeFile(const std::string& file, std::string& text, std::size_t limit,
                  const std::function<bool()>& stop) {
    text.clear();
    std::error_code error;
    // With the error code overload a failed lookup doesn't throw; fopen then reports the reason.
    if (file != "-" && std::filesystem::is_directory(file, error)) return EISDIR;
    errno = 0;
    std::FILE* in = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (in == nullptr) return errno != 0 ? errno : EIO;
    int failed = 0;
    char buffer[chunk];
    std::size_t got = 0;
    while (failed == 0 && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        text.append(buffer, got);
        if (text.size() > limit) failed = EFBIG;
        if (stop && stop()) failed = EINTR;
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (failed == 0 && std::ferror(in)) failed = errno != 0 ? errno : EIO;
    if (in != stdin) std::fclose(in);
    return failed;
}

#endif

}  // namespace roadsim
