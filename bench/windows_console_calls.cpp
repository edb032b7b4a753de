// Console calls of a frame on the Windows console, on the largest road: the program as written
// makes one call per cursor move, colour change and character; the console without VT makes a
// cursor move, a colour change and a write per run of changed cells. Goal for a steady frame:
// at most 1% of the literal calls. Also the VT path's bytes against the literal bytes, the
// same measure frame_bench takes on Linux. Needs a console: run by windows_console_calls.sh.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/largest_road.hpp"
#include "console/console.hpp"
#include "console/windows_console.hpp"
#include "drive/driver.hpp"
#include "engine/processor.hpp"
#include "render/app.hpp"
#include "scenario/loader.hpp"

namespace roadsim {
namespace {

constexpr int frames = 60;
// The road reaches cell 1001 both ways.
constexpr int screenCells = 1010;

Processor loadLargestRoad(const std::filesystem::path& dir) {
    const std::filesystem::path path = dir / "largest-road.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bench::largestRoad();
    return Loader(path.string()).load();
}

// Runs the built-in driver for `frames` frames on `console`; gives what `measure` reads after
// each frame less what it read before it.
template <typename Measure>
std::vector<std::uint64_t> perFrame(const Processor& prototype, Console& console, Redraw redraw,
                                    Measure measure) {
    std::vector<std::uint64_t> counts;
    App app(RunMode::Automatic, Driver::programControlStep, console, redraw);
    Driver driver(RunMode::Automatic, Driver::programControlStep);
    Processor processor = prototype;
    processor.run(
        [&](State& state) {
            const std::uint64_t before = measure();
            app.draw(state);
            console.flush();
            counts.push_back(measure() - before);
            return driver.drive(state, 0) && static_cast<int>(counts.size()) < frames;
        },
        std::chrono::milliseconds(0));
    return counts;
}

// A literal console's VT bytes hold one escape sequence per cursor move or colour change and
// one byte per character: one console call each.
std::uint64_t calls(std::string_view bytes) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i, ++n) {
        if (bytes[i] != '\x1b') continue;
        ++i;  // '['
        while (i + 1 < bytes.size() && !(bytes[i + 1] >= 0x40 && bytes[i + 1] <= 0x7e)) ++i;
        ++i;
    }
    return n;
}

double steady(const std::vector<std::uint64_t>& counts) {
    double sum = 0;
    for (std::size_t i = 1; i < counts.size(); ++i) sum += static_cast<double>(counts[i]);
    return sum / static_cast<double>(counts.size() - 1);
}

Console::Options toFile(int fd, Console::Output output) {
    Console::Options options;
    options.outFd = fd;
    options.inFd = -1;
    options.output = output;
    options.takeOverTerminal = false;
    return options;
}

}  // namespace
}  // namespace roadsim

int main() {
    using namespace roadsim;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "roadsim-console-calls";
    std::filesystem::create_directories(dir);
    const Processor largest = loadLargestRoad(dir);

    // The literal calls and bytes: every call sent as made, to a file.
    const std::filesystem::path literalFile = dir / "literal.out";
    std::vector<std::uint64_t> literalBytes;
    {
        const int fd = _open(literalFile.string().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
        Console console(toFile(fd, Console::Output::Literal));
        literalBytes = perFrame(largest, console, Redraw::Whole, [&] { return console.bytesWritten(); });
        _close(fd);
    }
    std::string literal;
    {
        std::ifstream in(literalFile, std::ios::binary);
        literal.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::uint64_t> literalCalls;
    std::size_t offset = 0;
    for (const std::uint64_t n : literalBytes) {
        literalCalls.push_back(calls(std::string_view(literal).substr(offset, n)));
        offset += n;
    }

    // The VT path: the optimised bytes, as sent to a file or a console that takes VT.
    std::vector<std::uint64_t> vtBytes;
    {
        const int fd = _open((dir / "vt.out").string().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
        Console console(toFile(fd, Console::Output::Optimised));
        vtBytes = perFrame(largest, console, Redraw::Changes, [&] { return console.bytesWritten(); });
        _close(fd);
    }

    // The API path, on a screen buffer of its own as large as the road.
    const HANDLE buffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (buffer == INVALID_HANDLE_VALUE || !SetConsoleScreenBufferSize(buffer, {screenCells, screenCells})) {
        std::fprintf(stderr, "no console screen buffer of %d x %d cells\n", screenCells, screenCells);
        return 1;
    }
    std::vector<std::uint64_t> apiCalls;
    {
        Console::Options options = toFile(_open_osfhandle(reinterpret_cast<intptr_t>(buffer), _O_WRONLY), Console::Output::Optimised);
        options.consoleApi = true;
        options.columns = screenCells;
        options.rows = screenCells;
        Console console(options);
        apiCalls = perFrame(largest, console, Redraw::Changes, [] { return windowsConsoleCalls(); });
        _close(options.outFd);
    }
    std::filesystem::remove_all(dir);

    const double callRatio = steady(apiCalls) / steady(literalCalls);
    const double byteRatio = steady(vtBytes) / steady(literalBytes);
    std::printf("frames %zu\n", apiCalls.size());
    std::printf("first frame: literal %llu calls %llu bytes; API path %llu calls; VT path %llu bytes\n",
                static_cast<unsigned long long>(literalCalls.front()),
                static_cast<unsigned long long>(literalBytes.front()),
                static_cast<unsigned long long>(apiCalls.front()), static_cast<unsigned long long>(vtBytes.front()));
    std::printf("steady frame: literal %.1f calls %.1f bytes; API path %.1f calls (%.3f%%); VT path %.1f bytes (%.3f%%)\n",
                steady(literalCalls), steady(literalBytes), steady(apiCalls), callRatio * 100, steady(vtBytes),
                byteRatio * 100);
    const bool met = callRatio <= 0.01 && byteRatio <= 0.01;
    std::printf("%s\n", met ? "goals met (at most 1%)" : "MISSED: more than 1%");
    return met ? 0 : 1;
}
