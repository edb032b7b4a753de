// roadsim-eval given random argument lists, as a script with a typo or a wrong variable would:
// it never crashes, never reports success beside an error message, and writes nowhere but
// where its outputs were named.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.hpp"
#include "scratch.hpp"

namespace roadsim {
namespace {

using evaltest::Ran;
using evaltest::Scratch;
namespace fs = std::filesystem;

// The workspace every run starts from: a scenario folder, a scenario file, a key script, a
// folder of other things, a folder where a file is expected, and outputs that are no regular
// files: a FIFO (read while the run lasts) and links to the null and the full device.
void lay(const fs::path& w) {
    fs::remove_all(w);
    Scratch::writeAt(w / "s/input.txt", evaltest::scenarios::shortRoad());
    Scratch::writeAt(w / "s/mode.txt", "1 20\n");
    Scratch::writeAt(w / "f.txt", evaltest::scenarios::shortRoad());
    Scratch::writeAt(w / "keys", "we..q");
    Scratch::writeAt(w / "bom.txt", "\xEF\xBB\xBF" + evaltest::scenarios::shortRoad());
    Scratch::writeAt(w / "other/readme", "not a scenario");
    fs::create_directories(w / "d/input.txt");
    mkfifo((w / "fifo").c_str(), 0600);
    fs::create_symlink("/dev/null", w / "null");
    fs::create_symlink("/dev/full", w / "full");
}

// Reads a FIFO for as long as it lives, whoever writes to it, so that a run writing there never
// waits for a reader.
class FifoReader {
  public:
    explicit FifoReader(const fs::path& fifo)
        : fd(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), thread([this] { drain(); }) {}
    ~FifoReader() {
        done = true;
        thread.join();
        if (fd >= 0) close(fd);
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

  private:
    void drain() {
        char buffer[4096];
        while (!done && fd >= 0) {
            pollfd ready{fd, POLLIN, 0};
            // A writer that closed leaves the FIFO hung up until the next: look again shortly.
            if (poll(&ready, 1, 10) > 0 && read(fd, buffer, sizeof buffer) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int fd;
    std::atomic<bool> done{false};
    std::thread thread;
};

// Every regular file under `w` with its content.
std::map<std::string, std::string> files(const fs::path& w) {
    // Keyed by path relative to the workspace with forward slashes, the form that within()
    // compares with the argument words. Contents are kept whole, so a rewrite with other bytes
    // shows up. Folders get no entry of their own.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(w)) {
        if (entry.is_regular_file())
            out[fs::relative(entry.path(), w).generic_string()] =
                evaltest::read(entry.path().string());
    }
    return out;
}

const std::vector<std::vector<std::string>> words = {
    {"--driver", "auto"},
    {"--driver", "wild"},
    {"--keys", "keys"},
    {"--keys", "absent"},
    {"--format", "jsonl"},
    {"--format", "table"},
    {"--format", "xml"},
    {"--require", "arrived"},
    {"--require", "time_limit"},
    {"--require", ""},
    {"--jobs", "2"},
    {"--jobs", "02"},
    {"--jobs", "0"},
    {"--jobs", "-1"},
    {"-j", "99999999999999999999"},
    {"--trace", "o/t"},
    {"--trace", "o/t.csv"},
    {"--trace", "s/input.txt"},
    {"--trace", "keys"},
    {"--trace-vehicles"},
    {"--svg", "o/p"},
    {"--svg", "o/t.csv"},
    {"--svg", "s/mode.txt"},
    {"--cast", "o/c"},
    {"--cast", "f.txt"},
    {"--cast", "o/p"},
    {"--svg", "fifo"},
    {"--cast", "fifo"},
    {"--svg", "null"},
    {"--trace", "null"},
    {"--trace", "full"},
    {"--cast", "full"},
    {"--keys", "/dev/zero"},
    {"/dev/zero"},
    {"--lint"},
    {"--fit", "80x24"},
    {"--fit", "none"},
    {"--fit", "0x0"},
    {"--fit", "080x024"},
    {"--generate", "creep"},
    {"--generate", ""},
    {"--generate", "nope"},
    {"--seed", "010"},
    {"--seed", "-1"},
    {"--seed", "18446744073709551615"},
    {"--seed", "1e3"},
    {"--count", "3"},
    {"--count", "0"},
    {"--count", "1000001"},
    {"--count", "0x2"},
    {"--param", "distance=5"},
    {"--param", "x"},
    {"--families"},
    {"--"},
    {"-"},
    {"--nothing"},
    {"s"},
    {"f.txt"},
    {"bom.txt"},
    {"absent"},
    {"d"},
    {"other"},
    {"."},
    {"o/g"},
    {""},
};

// The options whose next word names an output.
bool namesOutput(const std::string& option) {
    return option == "--trace" || option == "--svg" || option == "--cast";
}

// Whether `file` (relative to the workspace) lies in or is one of the named outputs.
bool within(const std::string& file, const std::vector<std::string>& outputs) {
    return std::any_of(outputs.begin(), outputs.end(), [&](const std::string& named) {
        // Normalising makes different spellings of a path compare equal. Adding "/" limits the
        // match to whole path parts: o/t covers o/t/a but not o/t.csv. An empty name and "." are
        // refused, since "." would cover the whole workspace and let any write pass.
        const std::string root = fs::path(named).lexically_normal().generic_string();
        return !root.empty() && root != "." && (file == root || file.starts_with(root + "/"));
    });
}

TEST(CliFuzzTest, RandomArgumentListsNeverCrashLieOrWriteElsewhere) {
    Scratch scratch;
    const fs::path w = scratch.path("w");
    const char* seedText = std::getenv("ROADSIM_FUZZ_SEED");
    const unsigned seed =
        seedText != nullptr ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 26u;
    std::mt19937 random(seed);
    const std::vector<std::string> bounded{"/usr/bin/timeout", "60", ROADSIM_EVAL};
    for (int round = 0; round < 300; ++round) {
        lay(w);
        std::vector<std::string> arguments;
        const int count = std::uniform_int_distribution<int>(0, 7)(random);
        for (int i = 0; i < count; ++i) {
            const auto& word =
                words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)];
            arguments.insert(arguments.end(), word.begin(), word.end());
        }
        // After "--" the FIFO is a scenario, which waits for a writer that never comes, as it
        // should (the hostile tests end that wait by signals): such a list is drawn again.
        const auto optionsEnd = std::find(arguments.begin(), arguments.end(), "--");
        if (std::find(optionsEnd, arguments.end(), "fifo") != arguments.end()) {
            --round;
            continue;
        }
        std::vector<std::string> outputs;
        const bool generate =
            std::find(arguments.begin(), arguments.end(), "--generate") != arguments.end();
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (i + 1 < arguments.size() && namesOutput(arguments[i]))
                outputs.push_back(arguments[i + 1]);
            // --generate writes into its PATH: any word that may be one.
            if (generate) outputs.push_back(arguments[i]);
        }
        std::ostringstream shown;
        for (const std::string& a : arguments) shown << " '" << a << "'";
        const std::string name =
            "seed " + std::to_string(seed) + " round " + std::to_string(round) + ":" + shown.str();

        const auto before = files(w);
        Ran r;
        {
            const FifoReader reader(w / "fifo");
            r = evaltest::run(scratch, arguments, bounded, w.string());
        }
        const auto after = files(w);
        // Outputs that are no regular files are written through, never replaced.
        EXPECT_TRUE(fs::is_fifo(w / "fifo")) << name << "\nthe FIFO was replaced";
        for (const char* device : {"null", "full"}) {
            EXPECT_TRUE(fs::is_symlink(w / device) && fs::is_character_file(w / device))
                << name << "\n" << device << " was replaced";
        }

        EXPECT_TRUE(r.code == 0 || r.code == 1 || r.code == 2 || r.code == 64 || r.code == 74)
            << name << "\nexit " << r.code << "\n"
            << r.err;
        if (r.code == 0) {
            std::istringstream err(r.err);
            for (std::string line; std::getline(err, line);) {
                EXPECT_TRUE(line.ends_with(": passed over")) << name << "\nexit 0 with: " << line;
            }
        }
        for (const auto& [file, content] : after) {
            const auto was = before.find(file);
            if (was != before.end() && was->second == content) continue;
            EXPECT_TRUE(within(file, outputs)) << name << "\nwrote " << file;
        }
        for (const auto& [file, content] : before) {
            EXPECT_TRUE(after.count(file) != 0 || within(file, outputs))
                << name << "\nremoved " << file;
        }
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace roadsim
