// roadsim-eval used as scripts, full disks and hurried hands use it: numbers as typed, every
// write checked, no half files, no output over an input.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.hpp"
#include "scratch.hpp"

namespace roadsim {
namespace {

using evaltest::Ran;
using evaltest::run;
using evaltest::Scratch;
namespace scenarios = evaltest::scenarios;

// Lists one level of a folder, subfolders and dot files included, so temporaries show up too. A
// folder that does not exist sets `error` and gives the end iterator, hence an empty list instead
// of an exception: callers use this to show that nothing was made, and to poll for a folder that
// may not be there yet.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        out.push_back(entry.path().filename().string());
    }
    // The iterator's order is unspecified, so callers can compare with a literal list only after
    // sorting. The order is by bytes: "creep-10" would come before "creep-9".
    std::sort(out.begin(), out.end());
    return out;
}

// Leading zeros must not switch the number to octal: "010" generates creep-10, not creep-8. The
// seed's upper end is 2^64 - 1, and the value one above it must be refused rather than wrap to 0.
TEST(NumbersTest, DecimalAsTypedOrRefusedWithTheRange) {
    Scratch scratch;
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> made;  // the scenarios generated; none when refused
        const char* range = "";         // the range the refusal names
    } cases[] = {
        {{"--seed", "010"}, {"creep-10"}},
        {{"--seed", "09"}, {"creep-9"}},
        {{"--seed", "0"}, {"creep-0"}},
        {{"--seed", "18446744073709551615"}, {"creep-18446744073709551615"}},
        {{"--seed", "18446744073709551616"}, {}, "0 to 18446744073709551615"},
        {{"--seed", "99999999999999999999"}, {}, "0 to 18446744073709551615"},
        {{"--seed", "-1"}, {}, "0 to 18446744073709551615"},
        {{"--seed", "+1"}, {}, "0 to 18446744073709551615"},
        {{"--seed", "0x10"}, {}, "0 to 18446744073709551615"},
        {{"--seed", "1e3"}, {}, "0 to 18446744073709551615"},
        {{"--seed", ""}, {}, "0 to 18446744073709551615"},
        {{"--count", "003", "--seed", "7"}, {"creep-7", "creep-8", "creep-9"}},
        {{"--count", "0"}, {}, "1 to 1000000"},
        {{"--count", "1000001"}, {}, "1 to 1000000"},
        {{"--count", "-2"}, {}, "1 to 1000000"},
    };
    // A folder number for each case, so that a refused one cannot find what an earlier case
    // generated. The test does not create the folder itself, which makes an empty `names(dir)`
    // mean that the tool wrote nothing.
    int n = 0;
    for (const auto& c : cases) {
        const std::string dir = scratch.path("g" + std::to_string(++n));
        std::vector<std::string> arguments{"--generate", "creep", dir};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Ran r = run(scratch, arguments);
        const std::string name = c.arguments[0] + " " + c.arguments[1];
        EXPECT_EQ(names(dir), c.made) << name;
        // An empty `made` marks a refusal: exit 64, with the range in the message. An accepted
        // count with a seed yields consecutive seeds, so "003" from 7 must give exactly 7, 8 and
        // 9.
        EXPECT_EQ(r.code, c.made.empty() ? 64 : 0) << name << "\n" << r.err;
        if (c.made.empty()) {
            EXPECT_NE(r.err.find(c.range), std::string::npos) << name << "\n" << r.err;
        }
    }

    // --jobs the same way, on a run.
    const std::string input = scratch.write("input.txt", scenarios::shortRoad());
    EXPECT_EQ(run(scratch, {"--jobs", "02", input}).code, 0);
    // 0 and 1025 lie just outside the range at either end; the others are forms that a lenient
    // parser would cut short, "2.5" to 2 and "0x2" to 0.
    for (const char* jobs : {"0", "1025", "-1", "2.5", "0x2"}) {
        const Ran r = run(scratch, {"--jobs", jobs, input});
        EXPECT_EQ(r.code, 64) << jobs;
        EXPECT_NE(r.err.find("1 to 1024"), std::string::npos) << jobs << "\n" << r.err;
    }

    // --fit the same way, each of its two numbers.
    EXPECT_EQ(run(scratch, {"--lint", "--fit", "080x024", input}).code, 0);
    // Each text has one number out of range or malformed: the width 0 in "0x24", the height 32768
    // one past the limit, a sign, and a hexadecimal-looking width whose own x is taken for the
    // separator.
    for (const char* fit : {"0x24", "80x32768", "-80x24", "0x50x24"}) {
        const Ran r = run(scratch, {"--lint", "--fit", fit, input});
        EXPECT_EQ(r.code, 64) << fit;
        EXPECT_NE(r.err.find("1 to 32767"), std::string::npos) << fit << "\n" << r.err;
    }

    // An empty family name is no family.
    const Ran empty = run(scratch, {"--generate", "", scratch.path("e")});
    EXPECT_EQ(empty.code, 64);
    EXPECT_NE(empty.err.find("no family"), std::string::npos) << empty.err;
    // The refusal has to come before the output folder is made, or a mistyped command would leave
    // an empty folder behind.
    EXPECT_FALSE(std::filesystem::exists(scratch.path("e")));
}

TEST(OverwriteTest, AnOutputOverAnInputOrAnotherOutputIsRefusedBeforeAnythingRuns) {
    Scratch scratch;
    const std::string scenario = scratch.write("victim/input.txt", scenarios::shortRoad());
    const std::string settings = scratch.write("victim/mode.txt", "0 0\n");
    const std::string keys = scratch.write("keys.txt", "we");
    const std::string dir = scratch.path("victim");
    // The same file under another name. Together with the `/../` spelling among the cases, it
    // makes a plain comparison of path strings insufficient: the tool has to find out which file
    // each path leads to.
    std::filesystem::create_symlink(scenario, scratch.path("link"));
    // `first` is the option that is refused and `second` what it collides with; the message must
    // name both. When two outputs collide, the later option is the one refused, so --svg comes
    // first there.
    const struct {
        std::vector<std::string> arguments;
        const char* first;
        const char* second;
    } cases[] = {
        {{"--trace", scenario, dir}, "--trace", "the scenario"},
        {{"--svg", dir + "/../victim/input.txt", scenario}, "--svg", "the scenario"},
        {{"--cast", settings, dir}, "--cast", "the run settings"},
        {{"--svg", scratch.path("link"), dir}, "--svg", "the scenario"},
        {{"--keys", keys, "--trace", keys, dir}, "--trace", "the input"},
        {{"--trace", scratch.path("x"), "--svg", scratch.path("x"), dir}, "--svg", "--trace"},
    };
    for (const auto& c : cases) {
        const Ran r = run(scratch, c.arguments);
        EXPECT_EQ(r.code, 64) << c.first << " " << c.second << "\n" << r.err;
        EXPECT_NE(r.err.find(c.first), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
        // Results go to standard output, so an empty one shows that the refusal came before the
        // first run and not after it.
        EXPECT_EQ(r.out, "") << "something ran";
    }
    // Checked after all the cases, which share these files: a write by any of them would still
    // show here. The last case names a path that did not exist, and it must not have been created
    // either.
    EXPECT_EQ(evaltest::read(scenario), scenarios::shortRoad());
    EXPECT_EQ(evaltest::read(settings), "0 0\n");
    EXPECT_EQ(evaltest::read(keys), "we");
    EXPECT_FALSE(std::filesystem::exists(scratch.path("x")));

    // One folder for every kind of output is fine: the names differ by their suffixes.
    const Ran together =
        run(scratch, {"--trace", scratch.path("out"), "--svg", scratch.path("out"), dir, scenario});
    EXPECT_EQ(together.code, 0) << together.err;
    // Two runs times two kinds of output. `dir` and `scenario` lead to the same scenario, so the
    // names must also differ from run to run, or the second run would replace the files of the
    // first.
    EXPECT_EQ(names(scratch.path("out")).size(), 4u);
}

TEST(OutputFolderTest, MissingFoldersAreMade) {
    Scratch scratch;
    const std::string scenario = scratch.write("input.txt", scenarios::shortRoad());
    // With a single scenario, a path that ends in the output's suffix names the file itself, and
    // its parent folders are created at any depth.
    const Ran one = run(scratch, {"--svg", scratch.path("a/b/one.svg"), "--trace",
                                  scratch.path("c/one.csv"), scenario});
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(names(scratch.path("a/b")), std::vector<std::string>{"one.svg"});
    EXPECT_EQ(names(scratch.path("c")), std::vector<std::string>{"one.csv"});
    // Without a suffix the path is a folder that gets one file for each run. The scenario is given
    // twice, so two files are there only if the names do not depend on the scenario alone.
    const Ran two = run(scratch, {"--cast", scratch.path("d/e"), scenario, scenario});
    EXPECT_EQ(two.code, 0) << two.err;
    EXPECT_EQ(names(scratch.path("d/e")).size(), 2u);
}

TEST(ReadOnceTest, LintAndRunsReadPipesAndFifos) {
    Scratch scratch;
    const std::string input = scratch.write("input.txt", scenarios::shortRoad());
    // A reader that opened the file twice would wait for a second writer: `timeout` ends it.
    const std::vector<std::string> bounded{"/usr/bin/timeout", "60", ROADSIM_EVAL};
    for (const char* path : {"-", "/dev/stdin"}) {
        const Ran lint = run(scratch, {"--lint", path}, bounded, {},
                             {.in = input, .out = {}, .closedPipe = false});
        EXPECT_EQ(lint.code, 0) << path << "\n" << lint.out << lint.err;
        const Ran ran = run(scratch, {"--format", "jsonl", path}, bounded, {},
                            {.in = input, .out = {}, .closedPipe = false});
        EXPECT_EQ(ran.code, 0) << path << "\n" << ran.out << ran.err;
        // Exit 0 alone would not show that the scenario arrived. The outcome does: the text was
        // read, parsed and run to its time limit.
        EXPECT_NE(ran.out.find("\"outcome\":\"time_limit\""), std::string::npos) << ran.out;
    }
    const std::string fifo = scratch.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (int i = 0; i < 10; ++i) {
        for (const bool lint : {true, false}) {
            // Opening a FIFO for writing blocks until a reader opens it, so the writer needs a
            // thread of its own: opened here, it would wait for a tool that has not been started.
            // Closing the stream then gives the tool its end of file.
            std::thread writer([&] {
                std::ofstream out(fifo, std::ios::binary);
                out << scenarios::shortRoad();
            });
            const Ran r = run(
                scratch,
                lint ? std::vector<std::string>{"--lint", fifo} : std::vector<std::string>{fifo},
                bounded);
            // Joined before the next pass, so that two writers never share the FIFO and mix their
            // texts.
            writer.join();
            EXPECT_EQ(r.code, 0) << (lint ? "lint" : "run") << "\n" << r.out << r.err;
        }
    }
}

TEST(ReadOnceTest, LintTellsWhatTheRunSettingsWillDo) {
    Scratch scratch;
    scratch.write("s/input.txt", scenarios::shortRoad());
    const std::string settings = scratch.write("s/mode.txt", "1 -500\n");
    const Ran r = run(scratch, {"--lint", scratch.path("s")});
    EXPECT_EQ(r.code, 1);
    // The pause is converted to an unsigned 32-bit number: 4294967296 - 500 = 4294966796 ms, and
    // divided by 86,400,000 ms a day that is 49.7 days. Column 3 is where "-500" begins in "1
    // -500". A finding makes lint exit 1, while a scenario that cannot be opened gives 2.
    EXPECT_EQ(r.out, settings +
                         ":1:3: a negative pause -500: the program reads it as 4294966796 ms (49.7 "
                         "days) a tick\n");
    // Lint only tells: the run reads the settings as ever.
    EXPECT_EQ(evaltest::read(settings), "1 -500\n");
}

TEST(MessagesTest, TheCauseIsNamed) {
    Scratch scratch;
    // This makes input.txt itself a directory, so the path exists and yet holds no scenario.
    std::filesystem::create_directories(scratch.path("folder/input.txt"));
    std::filesystem::create_directories(scratch.path("looped"));
    // A relative link target is resolved from the folder that holds the link, so this link points
    // to itself and following it can never end.
    std::filesystem::create_symlink("input.txt", scratch.path("looped/input.txt"));
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {scratch.path("folder"), "cannot open " + scratch.path("folder/input.txt") +
                                     ": it is a directory, not a scenario file"},
        {scratch.path("looped"),
         "cannot open " + scratch.path("looped/input.txt") + ": a loop of symbolic links"},
        {scratch.path("absent"),
         "cannot open " + scratch.path("absent") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        // Lint prints the bare message as its whole output. A run puts the same text inside a JSON
        // line, hence the search for a part there. Both exit with 2.
        const Ran lint = run(scratch, {"--lint", c.path});
        EXPECT_EQ(lint.code, 2);
        EXPECT_EQ(lint.out, c.message + "\n");
        const Ran ran = run(scratch, {"--format", "jsonl", c.path});
        EXPECT_EQ(ran.code, 2);
        EXPECT_NE(ran.out.find(c.message), std::string::npos) << ran.out;
    }
}

TEST(MessagesTest, ControlBytesInNamesAreEscapedAndOtherBytesKeptApart) {
    Scratch scratch;
    // A newline would split a finding in two; an escape sequence would act on the terminal.
    const std::string odd = scratch.path("a\nb\x1b[2J");
    scratch.write("a\nb\x1b[2J/input.txt", "100.5\n1 0 2 20 3\n0\n" +
                                                scenarios::car("3 3.5", "1 0", "10 3.5") + "0\n");
    const std::string shown = scratch.path("a\\x0Ab\\x1B[2J");
    const Ran lint = run(scratch, {"--lint", odd, odd + "/absent"});
    // One path gives findings and the other cannot be opened; the graver code wins, 2 over 1. In
    // the findings, the reader stops "100.5" after 100, so the lane count is read from ".5" at
    // column 4, where it fails.
    EXPECT_EQ(lint.code, 2);
    EXPECT_EQ(lint.out,
              shown + "/input.txt:1:1: the time limit is written 100.5: it must be a whole number, "
                      "and the reader takes the .5 as the next value\n" +
                  shown + "/input.txt:1:4: Cannot parse lane count\n" + "cannot open " + shown +
                  "/absent: No such file or directory\n");

    // An escape sequence that sets a terminal's title. The folder holds no scenario, so it is
    // passed over with a note on standard error, and as nothing else was named, a second line says
    // that there is nothing to read.
    std::filesystem::create_directories(scratch.path("empty\x1b]0;title\x07"));
    const Ran passed = run(scratch, {scratch.path("empty\x1b]0;title\x07")});
    EXPECT_EQ(passed.err, "roadsim-eval: " + scratch.path("empty\\x1B]0;title\\x07") +
                              " holds no input.txt: passed over\nroadsim-eval: no scenario to read\n");

    // Names that are not UTF-8 (file names are bytes): two of them stay apart in JSON, each with
    // its bytes to open it again.
    const std::string first = scratch.write("\xff.txt", scenarios::shortRoad());
    const std::string second = scratch.write("\xfe.txt", scenarios::shortRoad());
    const Ran json = run(scratch, {"--format", "jsonl", first, second});
    EXPECT_EQ(json.code, 0) << json.err;
    // Two lowercase digits for each byte of the whole path, folder included, which is the form
    // expected in `scenario_bytes`.
    const auto hex = [](const std::string& bytes) {
        std::string out;
        for (const char ch : bytes) {
            static constexpr char digits[] = "0123456789abcdef";
            // The cast matters where char is signed: 0xff would be -1, and shifting it would give
            // a negative index. As unsigned it is 255, so 255 >> 4 = 15 and 255 & 15 = 15, written
            // "ff".
            out += digits[static_cast<unsigned char>(ch) >> 4];
            out += digits[static_cast<unsigned char>(ch) & 15];
        }
        return out;
    };
    // The four backslashes in the source are two in the output, which JSON reads as one: the shown
    // name is \xff.txt. The line for `first` opens the output and the one for `second` follows a
    // newline, so the lines are told apart.
    EXPECT_TRUE(json.out.starts_with("{\"scenario\":\"" + scratch.path("\\\\xff.txt") +
                                     "\",\"scenario_bytes\":\"" + hex(first) + "\","))
        << json.out;
    EXPECT_NE(json.out.find("\n{\"scenario\":\"" + scratch.path("\\\\xfe.txt") +
                            "\",\"scenario_bytes\":\"" + hex(second) + "\","),
              std::string::npos)
        << json.out;
    // A name in UTF-8 is as it was, without its bytes.
    const std::string plain = scratch.write("caf\xc3\xa9.txt", scenarios::shortRoad());
    const Ran utf8 = run(scratch, {"--format", "jsonl", plain});
    // "outcome" directly after the name shows that `scenario_bytes` is left out, not merely empty.
    EXPECT_TRUE(utf8.out.starts_with("{\"scenario\":\"" + plain + "\",\"outcome\"")) << utf8.out;
}

// A scenario that stands still until its time limit: long enough to interrupt, or to fill a
// small disk, with a picture or a recording.
std::string standsStill(int ticks) {
    // Under the built-in driver this car still creeps 0.01 a tick: 2000 ticks take x from 10 to
    // 30, well inside a lane that ends at 100. After some 9000 ticks it would leave the lane, so a
    // much longer run needs an empty key script, with which the car does not move.
    return std::to_string(ticks) + "\n1 0 0 100 10\n0\n" + scenarios::car("10 5", "1 0", "500 5") +
           "0\n";
}

// What a finished file of each kind ends with.
bool whole(const std::filesystem::path& file) {
    // Only the end is examined, since a write cut short loses its end. An SVG closes its root
    // element; a recording ends with the event that shows the cursor again, its escape character
    // spelled out as JSON text. Other kinds must end with a newline, so an empty file does not
    // count as whole.
    const std::string text = evaltest::read(file.string());
    const std::string ext = file.extension().string();
    if (ext == ".svg") return text.ends_with("</svg>\n");
    if (ext == ".cast") return text.ends_with("\\u001b[?25h\"]\n");
    return !text.empty() && text.back() == '\n';
}

// Every file left in `dir`: whole, and no temporary among them.
void expectOnlyWholeFiles(const std::string& dir) {
    // A leading dot is how the tool's unfinished files are recognised. A folder that was never
    // made has no names and passes, so a caller that needs a file to exist must check that
    // separately.
    for (const std::string& name : names(dir)) {
        EXPECT_FALSE(name.starts_with(".")) << "a temporary left behind: " << name;
        EXPECT_TRUE(whole(std::filesystem::path(dir) / name)) << "a half file: " << name;
    }
}

TEST(WritesTest, AFailedWriteToStandardOutputEndsTheRunWithTheReason) {
    Scratch scratch;
    const std::string input = scratch.write("input.txt", scenarios::shortRoad());
    const std::string findings =
        scratch.write("findings.txt",
                      "100.5\n1 0 2 20 3\n0\n" + scenarios::car("3 3.5", "1 0", "10 3.5") + "0\n");
    const struct {
        std::vector<std::string> arguments;
    } cases[] = {
        {{"--format", "jsonl", input, input}},
        {{"--format", "table", input}},
        {{"--lint", findings}},
        {{"--families"}},
    };
    for (const auto& c : cases) {
        const std::string name = c.arguments[0];
        // Every write to /dev/full fails with "No space left on device". Output this short may sit
        // in a buffer until the end, so the tool has to check its last flush as well to reach exit
        // 74.
        const Ran full = run(scratch, c.arguments, {ROADSIM_EVAL}, {},
                             {.in = "/dev/null", .out = "/dev/full", .closedPipe = false});
        EXPECT_EQ(full.code, 74) << name;
        EXPECT_NE(full.err.find("cannot write standard output: No space left on device"),
                  std::string::npos)
            << name << "\n"
            << full.err;
        // A pipe closed early ends it as the shell expects, without a word.
        const Ran closed = run(scratch, c.arguments, {ROADSIM_EVAL}, {},
                               {.in = "/dev/null", .out = {}, .closedPipe = true});
        // 128 plus the signal's number is how a shell reports a program ended by a signal: 141 for
        // SIGPIPE.
        EXPECT_EQ(closed.code, 128 + SIGPIPE) << name;
        EXPECT_EQ(closed.err, "") << name;
    }
}

// A small file system of its own, where this test may make one (as root).
class SmallDisk {
  public:
    // Mounting needs privileges. Without them `mounted` stays false, nothing is thrown, and the
    // test decides to skip itself.
    explicit SmallDisk(const std::string& dir) : dir(dir) {
        std::filesystem::create_directories(dir);
        mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        // Unmounts only what the constructor mounted; after a failed mount `dir` is an ordinary
        // folder.
        if (mounted) umount(dir.c_str());
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted = false;

  private:
    std::string dir;
};

TEST(WritesTest, AFullDiskEndsTheRunLeavingOnlyWholeFiles) {
    Scratch scratch;
    // Declared after `scratch` and therefore destroyed before it: the disk is unmounted while the
    // folder that holds it still exists.
    const SmallDisk disk(scratch.path("disk"));
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (not root)";
    std::vector<std::string> arguments{
        "--jobs", "2", "--svg", scratch.path("disk/svg"), "--trace", scratch.path("disk/csv")};
    // The scenarios lie outside the small disk, so only outputs compete for its 64 KiB: six runs
    // with a picture and a trace each.
    for (int i = 0; i < 6; ++i)
        arguments.push_back(scratch.write("s" + std::to_string(i) + ".txt", standsStill(2000)));
    const Ran r = run(scratch, arguments);
    EXPECT_EQ(r.code, 74);
    // The message is matched only up to the disk's folder, because with two jobs it is not fixed
    // which file meets the full disk first.
    EXPECT_NE(r.err.find("cannot write " + scratch.path("disk/")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    expectOnlyWholeFiles(scratch.path("disk/svg"));
    expectOnlyWholeFiles(scratch.path("disk/csv"));

    // Generation the same way.
    const Ran generated =
        run(scratch, {"--generate", "signs", "--count", "1000", scratch.path("disk/gen")});
    EXPECT_EQ(generated.code, 74);
    EXPECT_NE(generated.err.find("No space left on device"), std::string::npos) << generated.err;
    // Generation makes a folder for each scenario, so the files to check lie one level further
    // down.
    for (const std::string& scenario : names(scratch.path("disk/gen"))) {
        expectOnlyWholeFiles(scratch.path("disk/gen/" + scenario));
    }
}

// Waits, with a deadline, until `ready` holds.
template <typename Ready>
bool waitFor(Ready ready) {
    // The steady clock keeps the deadline unaffected by changes to the system time. The deadline
    // is looked at only between calls, so `ready` must return promptly; that is why the callers
    // poll and use WNOHANG rather than block.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(InterruptTest, CtrlCLeavesOnlyWholeFilesAndNoTemporaries) {
    // An ssh session closing sends SIGHUP, a service manager SIGTERM: each is Ctrl-C here.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Scratch scratch;
        // No keys at all, so the car stays at rest and the long runs really last 2,000,000 ticks.
        // With the built-in driver it would creep off the lane's end long before that.
        const std::string keys = scratch.write("keys", "");
        // The first ends at once; the others run long enough to be cut short.
        std::vector<std::string> arguments{"--jobs",
                                           "2",
                                           "--keys",
                                           keys,
                                           "--svg",
                                           scratch.path("svg"),
                                           "--cast",
                                           scratch.path("cast"),
                                           scratch.write("short.txt", standsStill(5))};
        for (int i = 0; i < 5; ++i)
            arguments.push_back(
                scratch.write("long" + std::to_string(i) + ".txt", standsStill(2'000'000)));
        const pid_t pid = evaltest::start(scratch, arguments);
        // Interrupted once the short one is written whole and a long one is under way.
        const auto underWay = [&] {
            // A finished recording starts with the number of its run, an unfinished one with a
            // dot. Both must be present: with only the first there would be nothing to interrupt,
            // with only the second no whole file that has to survive.
            const std::vector<std::string> casts = names(scratch.path("cast"));
            return std::any_of(casts.begin(), casts.end(),
                               [](const std::string& n) { return n.starts_with("1-"); }) &&
                   std::any_of(casts.begin(), casts.end(),
                               [](const std::string& n) { return n.starts_with("."); });
        };
        // Kept rather than asserted at once: a failed ASSERT returns from the test, and the
        // program would be left running. It is first signalled and collected by finish().
        const bool ready = waitFor(underWay);
        kill(pid, signal);
        const Ran r = evaltest::finish(scratch, pid);
        ASSERT_TRUE(ready) << "the batch never got under way\n" << r.err;
        EXPECT_EQ(r.code, 128 + signal) << r.err;
        expectOnlyWholeFiles(scratch.path("svg"));
        expectOnlyWholeFiles(scratch.path("cast"));
        // Exactly the short run's recording: the long runs must have removed their unfinished
        // files, and the finished one must not be lost with them.
        EXPECT_EQ(names(scratch.path("cast")).size(), 1u);
        // At most the short run's line (the signal may come before it is written), and whole.
        EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_TRUE(r.out.empty() || r.out.ends_with("}\n")) << r.out;
    }
}

// The program's own handlers are in place: a signal sent now is one it catches, not one that
// ends it before it could.
bool catchesStopSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigCgt:")) continue;
        // The line holds a hexadecimal mask after its seven-character label; stoull skips the tab
        // between them. Signal n is bit n - 1: SIGHUP (1) is bit 0 and SIGTERM (15) bit 14, so a
        // mask of 4001 has both.
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        return (caught >> (SIGHUP - 1) & 1) != 0 && (caught >> (SIGTERM - 1) & 1) != 0;
    }
    // Also reached when the process is gone and its status file cannot be opened.
    return false;
}

// Waits, with a deadline, for a program start() started; one that outlives it is killed and
// reported as -1.
Ran finishWithin(const Scratch& scratch, pid_t pid) {
    // WNOWAIT only looks at the ended child and leaves it to be collected, since finish() still
    // needs its exit status. With WNOHANG the call also succeeds while the child runs, but then
    // si_pid stays 0, hence the comparison with `pid`.
    const bool ended = waitFor([pid] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    });
    // SIGKILL cannot be caught, so the finish() below does not wait for long. The code is set to
    // -1 after it, replacing the status that the kill itself produced.
    if (!ended) kill(pid, SIGKILL);
    Ran r = evaltest::finish(scratch, pid);
    if (!ended) r.code = -1;
    return r;
}

TEST(TargetsTest, AnOutputThatIsNoRegularFileIsWrittenThroughNotReplaced) {
    Scratch scratch;
    const std::string input = scratch.write("input.txt", scenarios::shortRoad());
    const std::string keys = scratch.write("keys", "we.......q");

    // A FIFO: its reader gets the whole picture, and the FIFO stays.
    const std::string fifo = scratch.path("picture.svg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string picture;
    std::thread reader([&] {
        // Opened without waiting, so that a program that never writes cannot hang the test.
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return;
        // read() returns 0 both before the first writer has opened the FIFO and after the last one
        // has closed it. Only a 0 that follows some data means that the picture is complete.
        bool writerCame = false;
        waitFor([&] {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 10) <= 0) return false;
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) picture.append(buffer, static_cast<std::size_t>(n));
            writerCame = writerCame || n > 0;
            return writerCame && n == 0;
        });
        close(fd);
    });
    const Ran r = run(scratch, {"--format", "jsonl", "--keys", keys, "--svg", fifo, input});
    // The thread appends to `picture`, so it must have ended before the text is examined below.
    reader.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the FIFO was replaced";
    EXPECT_TRUE(picture.ends_with("</svg>\n")) << picture.size() << " bytes";

    // A descriptor named as a path takes the output on the file it is open on (standard error
    // here); a link to a file leads the output there. Both links stay links.
    std::filesystem::create_symlink("/proc/self/fd/2", scratch.path("descriptor"));
    // Old content under a name ending in .svg: afterwards the file must begin with the trace's
    // header, which shows that the link was followed, the content replaced and the suffix of the
    // name left without effect.
    scratch.write("real.svg", "old");
    std::filesystem::create_symlink("real.svg", scratch.path("link.svg"));
    const Ran throughLinks = run(scratch, {"--format", "jsonl", "--keys", keys, "--svg",
                                           scratch.path("descriptor"), "--trace",
                                           scratch.path("link.svg"), input});
    EXPECT_EQ(throughLinks.code, 0) << throughLinks.err;
    EXPECT_TRUE(throughLinks.err.ends_with("</svg>\n")) << throughLinks.err.size() << " bytes";
    EXPECT_TRUE(std::filesystem::is_symlink(scratch.path("descriptor")));
    EXPECT_TRUE(std::filesystem::is_symlink(scratch.path("link.svg")));
    EXPECT_TRUE(evaltest::read(scratch.path("real.svg")).starts_with("tick,")) << "not the trace";

    // One device may take several outputs.
    const Ran both = run(scratch, {"--format", "jsonl", "--svg", "/dev/null", "--cast", "/dev/null", input});
    // Unlike a regular file, which is refused with 64 when two options name it, a device has no
    // content that one output could destroy for the other.
    EXPECT_EQ(both.code, 0) << both.err;

    // Device nodes of their own (as root): the null device takes the output, the full one
    // refuses it with the reason; both stay devices.
    const std::string null = scratch.path("null"), full = scratch.path("full");
    if (mknod(null.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0 ||
        mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
        // Skipping returns from the test, so this stands after the checks that need no privileges;
        // they have already run.
        GTEST_SKIP() << "cannot make device nodes here (not root)";
    }
    const Ran toNull = run(scratch, {"--format", "jsonl", "--svg", null, input});
    EXPECT_EQ(toNull.code, 0) << toNull.err;
    const Ran toFull = run(scratch, {"--format", "jsonl", "--trace", full, input});
    EXPECT_EQ(toFull.code, 74);
    EXPECT_EQ(toFull.err, "roadsim-eval: cannot write " + full + ": No space left on device\n");
    for (const std::string& node : {null, full}) {
        EXPECT_TRUE(std::filesystem::is_character_file(node)) << node << " was replaced";
    }
    // A temporary made beside its target would be left in this folder, where all the targets above
    // lie.
    for (const std::string& name : names(scratch.path(""))) {
        EXPECT_FALSE(name.starts_with(".")) << "a temporary left behind: " << name;
    }
}

// Input that never ends or never comes: a bound with a clear message, and every stop signal
// honoured while waiting. Memory is capped, so that a reader without a bound fails at once.
TEST(EndlessInputTest, ADeviceThatNeverEndsIsRefusedWithTheBound) {
    Scratch scratch;
    const std::string input = scratch.write("input.txt", scenarios::shortRoad());
    scratch.write("endless/input.txt", scenarios::shortRoad());
    std::filesystem::create_symlink("/dev/zero", scratch.path("endless/mode.txt"));
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer reserves far more address space than any cap leaves it.
    const std::vector<std::string> capped{ROADSIM_EVAL};
#else
    // Caps the address space at some 2 GB, far above the 16 MiB bound: a reader that keeps to the
    // bound does not notice it, and one that reads on runs out of memory soon instead of filling
    // the machine's.
    const std::vector<std::string> capped{"/usr/bin/prlimit", "--as=2000000000", ROADSIM_EVAL};
#endif
    const std::string bound = ": it holds more than 16 MiB, far more than any scenario";
    const struct {
        std::vector<std::string> arguments;
        int code;
        std::string out;  // a part of it
        std::string err;
    } cases[] = {
        {{"--format", "jsonl", "/dev/zero"}, 2, "cannot open /dev/zero" + bound, ""},
        {{"--lint", "/dev/zero"}, 2, "cannot open /dev/zero" + bound, ""},
        {{"--keys", "/dev/zero", input}, 64, "",
         "roadsim-eval: cannot read the key script /dev/zero: it holds more than 16 MiB\n"},
        // Unreadable run settings are no settings, as for the program; lint tells.
        {{"--format", "jsonl", scratch.path("endless")}, 0, "\"outcome\":", ""},
        {{"--lint", scratch.path("endless")}, 1,
         "cannot open " + scratch.path("endless/mode.txt") + bound, ""},
    };
    for (const auto& c : cases) {
        const Ran r = run(scratch, c.arguments, capped);
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        // Searching for an empty text always succeeds, so a case with an empty `out` sets no
        // condition on standard output. Standard error is compared as a whole: an empty `err`
        // demands silence.
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(EndlessInputTest, AFifoWithNoWriterOrNoReaderEndsOnEachStopSignal) {
    Scratch scratch;
    const std::string input = scratch.write("input.txt", scenarios::shortRoad());
    const std::string fifo = scratch.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    scratch.write("waits/input.txt", scenarios::shortRoad());
    // The scenario itself can be read here; the wait comes from the run settings beside it.
    ASSERT_EQ(mkfifo(scratch.path("waits/mode.txt").c_str(), 0600), 0);
    const std::string unread = scratch.path("unread.svg");
    ASSERT_EQ(mkfifo(unread.c_str(), 0600), 0);
    // The first list waits for a reader, as opening a FIFO to write does; the others wait for a
    // writer. The last has two FIFOs for two jobs, so that both can be waiting when the signal
    // comes.
    const std::vector<std::vector<std::string>> waiting{
        {"--format", "jsonl", "--svg", unread, input},
        {"--format", "jsonl", fifo},
        {"--lint", fifo},
        {"--keys", fifo, input},
        {"--format", "jsonl", scratch.path("waits")},
        {"--jobs", "2", "--format", "jsonl", input, fifo, fifo},
    };
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const auto& arguments : waiting) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ": " + arguments[0] + " " + arguments[1]);
            const pid_t pid = evaltest::start(scratch, arguments);
            // A signal sent before the handlers are in place would end the program by default,
            // with the same 128 + signal, and the test would pass without having tried them.
            const bool ready = waitFor([pid] { return catchesStopSignals(pid); });
            kill(pid, signal);
            const Ran r = finishWithin(scratch, pid);
            ASSERT_TRUE(ready) << r.err;
            EXPECT_EQ(r.code, 128 + signal) << "-1: still waiting on the FIFO\n" << r.err;
        }
    }
}

TEST(RequireTest, EveryCarOfASeveralCarScenarioIsHeldToIt) {
    Scratch scratch;
    // The first car stands on its destination; the second starts off the road.
    const std::string two = scratch.write(
        "two.txt", "cars 2\n100\n1 0 2 20 3\n0\n" + scenarios::car("9.5 3.5", "1 0", "10 3.5") +
                       scenarios::car("3 50", "1 0", "10 3.5") + "0\n");
    const std::string both = scratch.write(
        "both.txt", "cars 2\n100\n1 0 2 20 3\n0\n" + scenarios::car("9.5 3.5", "1 0", "10 3.5") +
                        scenarios::car("9.8 3.5", "1 0", "10 3.5") + "0\n");
    // --require holds only if every car ends that way. In `two` one car arrives and the other
    // crashes, so neither word is met and both give 1; in `both` the two cars arrive.
    const struct {
        std::string scenario;
        const char* require;
        int code;
    } cases[] = {
        {two, "arrived", 1},
        {two, "crashed", 1},
        {both, "arrived", 0},
        {both, "crashed", 1},
    };
    for (const auto& c : cases) {
        const Ran r = run(scratch, {"--format", "jsonl", "--driver", "auto", "--require", c.require,
                                    c.scenario});
        EXPECT_EQ(r.code, c.code) << c.scenario << " " << c.require << "\n" << r.out << r.err;
        // One line for each car, whether or not the requirement is met: failing it changes the
        // exit code, not the output.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    }
}

TEST(WritesTest, StandardOutputOnAFullDiskEndsWithAWholeLine) {
    Scratch scratch;
    const SmallDisk disk(scratch.path("disk"));
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (not root)";
    const std::string input = scratch.write("input.txt", scenarios::shortRoad());
    // Lines of some 250 bytes, several hundred of them: the disk fills within one.
    std::vector<std::string> arguments{"--format", "jsonl"};
    // About 150,000 bytes of lines against a disk of 65,536: it is full after some 260 lines, well
    // before the last run.
    for (int i = 0; i < 600; ++i) arguments.push_back(input);
    // Bytes placed on the disk beforehand, to vary the room that is left for the output.
    for (const int taken : {0, 1000, 4093}) {
        SCOPED_TRACE(taken);
        evaltest::Scratch::writeAt(scratch.path("disk/taken"), std::string(taken, 'x'));
        const std::string out = scratch.path("disk/out.jsonl");
        const Ran r = run(scratch, arguments, {ROADSIM_EVAL}, {},
                          {.in = "/dev/null", .out = out, .closedPipe = false});
        EXPECT_EQ(r.code, 74) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        const std::string written = evaltest::read(out);
        EXPECT_FALSE(written.empty());
        // The disk can fill in the middle of a line, and what stays must still end with a complete
        // one, so that a reader of the file can parse every line. On failure the last 80 bytes are
        // shown, or all of a shorter text.
        EXPECT_TRUE(written.ends_with("}\n")) << written.substr(written.size() - std::min<std::size_t>(written.size(), 80));
        // Gives the space back, so that the next pass starts with only `taken` on the disk.
        std::filesystem::remove(out);
    }
}

}  // namespace
}  // namespace roadsim
