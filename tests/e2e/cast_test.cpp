// roadsim-eval --cast, checked with the real asciinema client and against the program itself:
// the recording's bytes, played into a terminal emulator, leave the screen the program leaves
// on a pseudo-terminal of the recording's size.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/program.hpp"

#ifndef ROADSIM_EVAL
#error "ROADSIM_EVAL must name the built tool"
#endif

namespace roadsim::e2e {
namespace {

constexpr int columns = 80;
constexpr int rows = 24;

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A command's standard output, and whether it exited with 0.
std::pair<std::string, bool> output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {out, false};
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    return {out, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// `asciinema cat FILE`: the client wants a terminal of its own, so it runs on a new
// pseudo-terminal while its standard output goes to a file. Whether it exited with 0, and what
// it wrote there.
std::pair<std::string, bool> asciinemaCat(const std::filesystem::path& file, const ScratchDir& scratch) {
    const std::filesystem::path out = scratch.path() / "played";
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        execlp("asciinema", "asciinema", "cat", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return {"", false};
    // Whatever it says on its terminal (a complaint) is read, so that it never waits on it.
    char buffer[4096];
    while (::read(master, buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return {read(out), WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

struct Cast {
    nlohmann::json header;
    std::vector<nlohmann::json> events;
    std::string bytes;  // every output event's data, in order
};

Cast parse(const std::string& text) {
    Cast cast;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    cast.header = nlohmann::json::parse(line);
    while (std::getline(in, line)) {
        cast.events.push_back(nlohmann::json::parse(line));
        cast.bytes += cast.events.back()[2].get<std::string>();
    }
    return cast;
}

// roadsim-eval's recording of the scenario in `dir`, with its one JSON outcome line.
std::pair<Cast, nlohmann::json> record(const std::filesystem::path& dir, const std::filesystem::path& file) {
    const auto [out, ok] = output(std::string(ROADSIM_EVAL) + " --format jsonl --cast " + quoted(file) +
                                  " " + quoted(dir));
    EXPECT_TRUE(ok) << out;
    // The first line: the first car's, the one the recording follows.
    return {parse(read(file)), nlohmann::json::parse(out.substr(0, out.find('\n')))};
}

// A scenario directory of the bundled examples or of generated ones, run without pauses.
struct Scenario {
    const char* name;
    std::string input;
};

std::vector<Scenario> scenarios(const ScratchDir& scratch) {
    std::vector<Scenario> all;
    for (const char* example : {"creep", "oncoming", "signs"}) {
        all.push_back({example, read(std::filesystem::path(ROADSIM_SOURCE_DIR) / "examples" / example / "input.txt")});
    }
    for (const char* family : {"oncoming", "overtake", "signs", "creep", "parking", "crossing"}) {
        const std::filesystem::path out = scratch.path() / "generated";
        const auto [text, ok] = output(std::string(ROADSIM_EVAL) + " --generate " + family + " --seed 7 " + quoted(out));
        EXPECT_TRUE(ok) << text;
        all.push_back({family, read(out / (std::string(family) + "-7") / "input.txt")});
    }
    return all;
}

TEST(Cast, PlayedIntoATerminalItLeavesTheProgramsOwnScreen) {
    const ScratchDir scratch;
    for (const Scenario& s : scenarios(scratch)) {
        SCOPED_TRACE(s.name);
        const ScratchDir dir;
        dir.write("input.txt", s.input);
        dir.write("mode.txt", "0 0");

        PtyRun program(dir.path(), columns, rows);
        ASSERT_EQ(program.wait().code, 0);
        // Not two blank screens: the scene is there.
        bool car = false;
        for (int row = 0; row < rows; ++row) car = car || program.screen().text(row).find('@') != std::string::npos;
        ASSERT_TRUE(car);

        const std::filesystem::path file = scratch.path() / (std::string(s.name) + ".cast");
        const auto [cast, outcome] = record(dir.path(), file);
        EXPECT_EQ(cast.header["version"], 2);
        EXPECT_EQ(cast.header["width"], columns);
        EXPECT_EQ(cast.header["height"], rows);
        // One event per frame the program draws, then the two writes it makes after the run:
        // the cursor below the scene, and the terminal given back.
        EXPECT_EQ(cast.events.size(), outcome["ticks"].get<std::size_t>() + 2);

        // The real client gives back exactly the bytes of the events.
        const auto [played, ok] = asciinemaCat(file, scratch);
        ASSERT_TRUE(ok);
        EXPECT_EQ(played, cast.bytes);

        VtermScreen screen(columns, rows);
        screen.feed(played);
        EXPECT_EQ(screen.difference(program.screen()), "");
        EXPECT_EQ(screen.cursorVisible(), program.screen().cursorVisible());
    }
}

// Each frame at its tick times the pause, as the program sends it before pausing; the bytes
// after the run come when the program stops: at once after a crash or an arrival, after the
// last pause when the time is up.
TEST(Cast, EventsAreTimedByTheRunsPause) {
    const ScratchDir scratch;
    const struct {
        const char* name;
        const char* input;
        const char* outcome;
    } cases[] = {
        {"time limit", "6\n1 0 2 20 3\n0\n3 3.5 1 0 10 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n0\n", "time_limit"},
        {"crash", "50\n1 0 2 20 3\n0\n3 3.5 1 0 10 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n1 van 9 3.5 2 -1 0 1\n",
         "crashed"},
    };
    // Whole milliseconds, as the recording writes them.
    const auto ms = [](const nlohmann::json& event) { return std::llround(event[0].get<double>() * 1000); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchDir dir;
        dir.write("input.txt", c.input);
        dir.write("mode.txt", "0 25");
        const auto [cast, outcome] = record(dir.path(), scratch.path() / "timed.cast");
        EXPECT_EQ(outcome["outcome"], c.outcome);
        const auto ticks = outcome["ticks"].get<std::size_t>();
        ASSERT_EQ(cast.events.size(), ticks + 2);
        for (std::size_t i = 0; i < ticks; ++i) {
            EXPECT_EQ(ms(cast.events[i]), static_cast<long long>(i) * 25) << i;
            EXPECT_EQ(cast.events[i][1], "o");
        }
        const bool paused = std::string(c.outcome) == "time_limit";
        for (std::size_t i = ticks; i < ticks + 2; ++i) {
            EXPECT_EQ(ms(cast.events[i]), static_cast<long long>(paused ? ticks : ticks - 1) * 25);
        }
    }
}

}  // namespace
}  // namespace roadsim::e2e
