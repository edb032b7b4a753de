#include "memory_screen.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "drive/run_mode.hpp"

namespace roadsim::python {

namespace {

// The console's output batches a frame's changes; past this much the bytes are decoded
// between frames so that a long episode's file stays small.
constexpr std::uint64_t pendingLimit = 1 << 20;

int makeMemoryFile() {
    const int fd = memfd_create("roadsim-screen", MFD_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
    return fd;
}

Console::Options memoryOutput(int fd, int columns, int rows) {
    Console::Options options;
    options.outFd = fd;
    options.inFd = -1;
    options.takeOverTerminal = false;
    options.columns = columns;
    options.rows = rows;
    return options;
}

}  // namespace

MemoryScreen::MemoryScreen(int columns, int rows)
    : rows(rows),
      fd(makeMemoryFile()),
      console(std::make_unique<Console>(memoryOutput(fd, columns, rows))),
      app(std::make_unique<App>(RunMode::Manual, 0.8, *console)),
      screen(columns, rows) {}

MemoryScreen::~MemoryScreen() {
    app.reset();
    console.reset();
    close(fd);
}

void MemoryScreen::draw(const State& state) {
    app->draw(state);
    if (console->bytesWritten() - decoded > pendingLimit) decode();
}

void MemoryScreen::decode() {
    std::array<char, 1 << 16> buffer;
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
        if (n <= 0) break;
        screen.feed({buffer.data(), static_cast<std::size_t>(n)});
        offset += n;
    }
    // The console writes at the file's offset: back to an empty file at 0.
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        throw std::system_error(errno, std::generic_category(), "resetting the screen file");
    }
    decoded = console->bytesWritten();
}

std::string MemoryScreen::text() {
    decode();
    std::string all;
    for (int row = 0; row < rows; ++row) {
        all += screen.text(row);
        all += '\n';
    }
    return all;
}

}  // namespace roadsim::python
