// roadsim-eval: runs scenarios without a terminal and reports how, when and why each ended.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define ROADSIM_ISATTY(stream) (_isatty(_fileno(stream)) != 0)
#else
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#define ROADSIM_ISATTY(stream) (isatty(fileno(stream)) != 0)
#endif

#include "pool/cpu_cores.hpp"
#include "pool/run_in_order.hpp"
#include "eval/cast.hpp"
#include "eval/evaluation.hpp"
#include "eval/generation.hpp"
#include "eval/lint.hpp"
#include "eval/output_file.hpp"
#include "eval/output_target.hpp"
#include "eval/picture.hpp"
#include "eval/report.hpp"
#include "eval/stop_request.hpp"
#include "eval/trace.hpp"
#include "scenario/printable.hpp"

namespace {

using namespace roadsim;

// Exit codes: 0 every scenario read (and, with --require, every outcome as required); 1 an
// outcome other than the required one, or lint findings; 2 a scenario could not be read; 64
// wrong usage (as sysexits' EX_USAGE); 74 an output could not be written (EX_IOERR); 141 standard
// output is a pipe closed early (as a shell reports SIGPIPE); after Ctrl-C, the signal's own.
constexpr int exitMismatch = 1;
// Must stay above exitMismatch, because the batch loops merge their codes with std::max: one
// mismatch (1) and one unreadable scenario (2) end as 2.
constexpr int exitUnreadable = 2;
constexpr int exitUsage = 64;
constexpr int exitCannotWrite = 74;
constexpr int exitClosedPipe = 141;

// The signal that asked the batch to stop, raised again once its files are cleaned up.
volatile std::sig_atomic_t stopSignal = 0;

// Stores the signal before asking for the stop, so that main finds the number once it sees the
// request. This runs in signal context, so it may do only what is allowed there: no allocation, no
// streams, no locks.
extern "C" void onStopSignal(int signal) {
    stopSignal = signal;
    requestStop();
}

struct Options {
    std::vector<std::string> paths;
    std::string fit = "80x24";
    std::optional<ScreenSize> screen;
    std::string driver;
    std::string keysFile;
    std::string format;
    std::string require;
    // The cores this process may use, not the machine's: under taskset or in a container, more
    // threads than those only wait for each other.
    unsigned jobs = static_cast<unsigned>(usableCores().size());
    bool lint = false;
    std::string trace;
    bool traceVehicles = false;
    std::string svg;
    std::string cast;
    std::string family;
    std::uint64_t seed = 0;
    std::uint64_t count = 1;
    std::vector<std::string> parameters;
    bool families = false;
};

// Several scenarios need a directory whether or not it exists yet; a single one goes into a
// directory only when the target already is one. The error_code overload turns a missing target
// into false instead of an exception.
bool wantsDirectory(const std::string& target, std::size_t count) {
    std::error_code error;
    return count > 1 || std::filesystem::is_directory(target, error);
}

// A line on standard error. Paths and names in it may hold control bytes (a newline, an escape
// sequence), which are escaped as the table escapes them.
void note(const std::string& message) {
    std::cerr << "roadsim-eval: " << printable(message) << '\n';
}

// The columns of the terminal that standard output is, or 0 when it is none or does not say.
std::size_t terminalWidth() {
    if (!ROADSIM_ISATTY(stdout)) return 0;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    // Both window edges are inclusive, hence the + 1: Left 0 and Right 79 are 80 columns.
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    // A terminal that does not know its size reports 0 columns, which is also this function's
    // answer for an unknown width.
    return size.ws_col;
#endif
}

// The scenarios the paths name. A directory without input.txt is not itself a scenario: the
// scenario directories right inside it stand for it (`roadsim-eval examples`), and one that holds
// none is passed over with a word on standard error (`roadsim-eval examples/*` meets folders of
// other things). Paths that do not exist stay, to be reported as such, and so do directories
// whose input.txt cannot be looked at (no search permission, a loop of links): the reader names
// the reason.
std::vector<std::string> scenarioPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> found;
    for (const std::string& path : paths) {
        std::error_code error;
        const std::filesystem::path dir(path);
        if (!std::filesystem::is_directory(dir, error) ||
            std::filesystem::exists(dir / "input.txt", error) || error) {
            found.push_back(path);
            continue;
        }
        std::vector<std::string> inside;
        for (std::filesystem::directory_iterator entry(dir, error), end; !error && entry != end;
             entry.increment(error)) {
            std::error_code ignored;
            if (entry->is_directory(ignored) &&
                std::filesystem::exists(entry->path() / "input.txt", ignored)) {
                inside.push_back(entry->path().string());
            }
        }
        if (error) {
            note("cannot list " + path + ": " + error.message() + ": passed over");
        } else if (inside.empty()) {
            note(path + " holds no input.txt: passed over");
        }
        std::sort(inside.begin(), inside.end());
        found.insert(found.end(), inside.begin(), inside.end());
    }
    return found;
}

// A failed write: the batch ends with these lines for standard error (none for a closed pipe)
// and this exit code.
struct OutputFailed {
    // Printed by main exactly as it stands, so it has to bring its own line ends.
    std::string message;
    int code;
};

// Standard output, each write checked to the end. A write cut short by a full disk is taken back
// from a regular file, so that the file ends with the last whole line.
void writeOut(std::string_view text) {
    errno = 0;
#ifdef _WIN32
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
        return;
    const int error = errno != 0 ? errno : EIO;
#else
    // Past stdio, whose buffer would send the rest of a failed line at exit.
    const off_t before = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (rest.empty()) return;
    const int error = errno != 0 ? errno : EIO;
    struct stat status{};
    if (before >= 0 && rest.size() < text.size() && fstat(STDOUT_FILENO, &status) == 0 &&
        S_ISREG(status.st_mode)) {
        (void)!ftruncate(STDOUT_FILENO, before);
    }
#endif
    requestStop();
    if (error == EPIPE) throw OutputFailed{{}, exitClosedPipe};
    throw OutputFailed{"roadsim-eval: cannot write standard output: " +
                           std::generic_category().message(error) + "\n",
                       exitCannotWrite};
}

// The progress bar on standard error (a terminal only), cleared however the batch ends.
class ProgressBar {
  public:
    ProgressBar() = default;
    // The callback from batchProgress() holds this object's address, so the bar must neither be
    // copied nor end before the batch that calls it.
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    ~ProgressBar() { clear(); }

    BatchProgress batchProgress() {
        BatchProgress progress;
        if (ROADSIM_ISATTY(stderr)) {
            progress.show = [this](std::size_t done, std::size_t count) { show(done, count); };
        }
        return progress;
    }

    // The bar stands on a line without a line end, so it has to be cleared before anything else is
    // written to the terminal. With no bar drawn this does nothing, which lets callers and the
    // destructor call it at any time.
    void clear() {
        if (!shown) return;
        // The carriage return goes back to the first column and the escape sequence erases from
        // there to the end of the line.
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        shown = false;
    }

  private:
    void show(std::size_t done, std::size_t count) {
        constexpr std::size_t width = 30;
        // With 7 of 20 done, 7 * 30 / 20 gives 10 marks and 20 dots. An empty batch shows a full
        // bar instead of dividing by zero. done must not exceed count, or width - filled below
        // would wrap round.
        const std::size_t filled = count == 0 ? width : done * width / count;
        std::fprintf(stderr, "\r\x1b[K[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), done, count);
        std::fflush(stderr);
        shown = true;
    }

    bool shown = false;
};

// Checks on the worker threads and prints from the second callback. Each work call touches only
// its own element of reports, so the vector needs no lock, while code relies on the second
// callback being called for one scenario at a time.
int runLint(const Options& options) {
    const std::size_t count = options.paths.size();
    // Each scenario's file, then its run settings when it has some.
    std::vector<std::vector<LintReport>> reports(count);
    int code = 0;
    ProgressBar bar;
    runInOrder(
        count, options.jobs,
        [&](std::size_t i) {
            reports[i].push_back(lint(options.paths[i], options.screen));
            if (const auto settings = scenarioFiles(options.paths[i]).settings) {
                reports[i].push_back(lintSettings(*settings));
            }
        },
        [&](std::size_t i) {
            // Comes before the printing, so that a stop asked for leaves no further findings on
            // standard output.
            throwIfStopRequested();
            bar.clear();
            for (const LintReport& report : reports[i]) {
                for (const Finding& finding : report.findings)
                    writeOut(formatFinding(report.file, finding) + '\n');
                if (report.unreadable) {
                    // Plain assignment is enough, as this is the highest code set here; the max in
                    // the other branch keeps a later finding from lowering it to 1.
                    code = exitUnreadable;
                } else if (!report.findings.empty()) {
                    code = std::max(code, exitMismatch);
                }
            }
        },
        bar.batchProgress());
    return code;
}

int runEvaluations(const Options& options) {
    const std::size_t count = options.paths.size();
    DriverChoice driver;
    if (options.driver == "auto") driver.mode = RunMode::Automatic;
    if (!options.keysFile.empty()) {
        // An empty script reads as no keys at all.
        if (const int error = readWhole(options.keysFile, driver.keys, stopRequested); error != 0) {
            throwIfStopRequested();
            note("cannot read the key script " + options.keysFile + ": " +
                 (error == EFBIG ? "it holds more than " + std::to_string(maxInputBytes >> 20) + " MiB"
                                 : std::generic_category().message(error)));
            return exitUsage;
        }
        driver.mode = RunMode::Manual;
    }
    const bool table = options.format.empty() ? ROADSIM_ISATTY(stdout) : options.format == "table";
    std::vector<OutputTarget> targets{{"--trace", options.trace, ".csv"},
                                      {"--svg", options.svg, ".svg"},
                                      {"--cast", options.cast, ".cast"}};
    for (OutputTarget& output : targets) {
        if (!output.target.empty()) output.directory = wantsDirectory(output.target, count);
    }
    const std::vector<std::string> keysFile = options.keysFile.empty()
                                                  ? std::vector<std::string>{}
                                                  : std::vector<std::string>{options.keysFile};
    if (const std::string clash = sharedPath(targets, options.paths, keysFile); !clash.empty()) {
        note(clash + ": refused, nothing run");
        return exitUsage;
    }
    for (const OutputTarget& output : targets) {
        if (output.target.empty()) continue;
        // The folder to write into is made when missing: the named one, or the named file's.
        const std::filesystem::path folder =
            output.directory ? std::filesystem::path(output.target)
                             : std::filesystem::path(output.target).parent_path();
        std::error_code error;
        if (!folder.empty()) std::filesystem::create_directories(folder, error);
        if (error) {
            note("cannot make the directory " + folder.string() + ": " + error.message());
            return exitCannotWrite;
        }
    }

    const OutputTarget& traceTarget = targets[0];
    const OutputTarget& svgTarget = targets[1];
    const OutputTarget& castTarget = targets[2];
    std::vector<Evaluation> evaluations(count);
    std::vector<std::string> unwritten(count);
    const auto work = [&](std::size_t i) {
        const std::string& path = options.paths[i];
        // The files are made once the scenario has been read: none for an unreadable one. They
        // outlive the observers, which may still write as a run cut short unwinds.
        std::optional<OutputFile> traceOut, svgOut, castOut;
        std::vector<OutputFile*> files;
        std::vector<RunObserver> observers;
        if (!options.trace.empty()) {
            files.push_back(&traceOut.emplace(traceTarget.file(i, count, path)));
            observers.push_back(trace(traceOut->stream(), options.traceVehicles));
        }
        if (!options.svg.empty()) {
            files.push_back(&svgOut.emplace(svgTarget.file(i, count, path)));
            observers.push_back(picture(svgOut->stream()));
        }
        if (!options.cast.empty()) {
            files.push_back(&castOut.emplace(castTarget.file(i, count, path)));
            observers.push_back(cast(castOut->stream(), runPause(path, stopRequested)));
        }
        // First of all, every tick: a stop asked for ends the run, its files unwritten.
        RunObserver first;
        first.start = [&files](const Processor&) {
            for (OutputFile* file : files) file->open();
        };
        first.tick = [](const State&, const Processor&) { throwIfStopRequested(); };
        observers.insert(observers.begin(), std::move(first));
        try {
            evaluations[i] = evaluate(path, driver, observers);
        } catch (const StopRequested&) {
            return;  // the files' temporaries go with them
        }
        if (evaluations[i].outcome.kind == OutcomeKind::Error) return;
        for (OutputFile* file : files) {
            if (!file->commit()) unwritten[i] += "roadsim-eval: " + printable(file->error()) + "\n";
        }
    };

    int code = 0;
    ProgressBar bar;
    runInOrder(
        count, options.jobs, work,
        [&](std::size_t i) {
            throwIfStopRequested();
            const Evaluation& e = evaluations[i];
            if (!unwritten[i].empty()) {
                requestStop();
                bar.clear();
                throw OutputFailed{unwritten[i], exitCannotWrite};
            }
            if (!table) {
                bar.clear();
                std::string lines = jsonLine(e) + '\n';
                for (const Evaluation& other : e.others) lines += jsonLine(other) + '\n';
                writeOut(lines);
            }
            if (e.outcome.kind == OutcomeKind::Error) {
                code = std::max(code, exitUnreadable);
            } else if (!options.require.empty()) {
                // Every car of a several-car scenario is held to it, not only the first.
                const auto differs = [&](const Evaluation& car) {
                    return options.require != outcomeName(car.outcome.kind);
                };
                if (differs(e) || std::any_of(e.others.begin(), e.others.end(), differs))
                    code = std::max(code, exitMismatch);
            }
        },
        bar.batchProgress());
    bar.clear();
    if (table) writeOut(roadsim::table(evaluations, terminalWidth()));
    return code;
}

int runGenerate(const Options& options) {
    const Family* family = Family::find(options.family);
    if (family == nullptr) {
        std::cerr << "roadsim-eval: no family named \"" << options.family
                  << "\": --families lists them\n";
        return exitUsage;
    }
    if (options.paths.size() != 1) {
        std::cerr << "roadsim-eval: --generate writes into one directory, PATH\n";
        return exitUsage;
    }
    if (options.count - 1 > std::numeric_limits<std::uint64_t>::max() - options.seed) {
        std::cerr << "roadsim-eval: --count " << options.count << " seeds from " << options.seed
                  << " run past the largest seed\n";
        return exitUsage;
    }
    Family::Values values;
    for (const std::string& parameter : options.parameters) {
        if (!addParameter(values, parameter)) {
            std::cerr << "roadsim-eval: --param " << parameter << ": expected NAME=NUMBER\n";
            return exitUsage;
        }
    }
    try {
        const std::string error = writeScenarios(*family, values, options.seed, options.count, options.paths[0]);
        if (error.empty()) return 0;
        note(error);
        return exitCannotWrite;
    } catch (const std::invalid_argument& error) {
        std::cerr << "roadsim-eval: --param: " << error.what() << '\n';
        return exitUsage;
    }
}

// The order matters: --families needs no path, and --generate must see PATH as typed, before
// scenarioPaths() would take it for a place to read scenarios from.
int run(Options& options, bool generate) {
    if (options.families) {
        writeOut(familyList());
        return 0;
    }
    if (generate) return runGenerate(options);
    // The word none does not parse as a size and so becomes nullopt, which turns the check of the
    // scene's size off.
    options.screen = parseScreenSize(options.fit);
    options.paths = scenarioPaths(options.paths);
    // At least one path was given, so the list is empty only when each of them was a directory
    // that was passed over.
    if (options.paths.empty()) {
        std::cerr << "roadsim-eval: no scenario to read\n";
        return exitUnreadable;
    }
    return options.lint ? runLint(options) : runEvaluations(options);
}

// A whole number as typed: decimal digits only (leading zeros allowed, so that 010 is ten), from
// `min` to `max`. The text is handed on without its leading zeros, which CLI11 would otherwise
// take as octal.
CLI::Validator decimal(std::uint64_t min, std::uint64_t max) {
    const std::string range =
        "a whole number, " + std::to_string(min) + " to " + std::to_string(max);
    // Must be attached with transform(), not check(): CLI11 gives a check only a copy, and the
    // rewritten text would be lost. The limits and the range text are captured by value because
    // the validator is called after this function has returned.
    return CLI::Validator(
        [min, max, range](std::string& text) {
            std::uint64_t value = 0;
            const char* first = text.data();
            const char* last = text.data() + text.size();
            const bool digits = !text.empty() && std::all_of(first, last, [](char ch) {
                return ch >= '0' && ch <= '9';
            });
            const auto [end, error] = std::from_chars(first, last, value);
            // from_chars reports a number too large for 64 bits as an error instead of wrapping
            // it, so 18446744073709551616 is refused even where max is the largest value.
            if (!digits || error != std::errc() || end != last || value < min || value > max) {
                return "expected " + range + ", not \"" + text + "\"";
            }
            text = std::to_string(value);
            // CLI11 takes an empty string as accepted and any other text as the error message.
            return std::string();
        },
        std::to_string(min) + ".." + std::to_string(max));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app("Runs roadsim scenarios without a terminal and reports how each run ended: "
                 "one JSON object per line, or a table on a terminal.",
                 "roadsim-eval");
    app.add_option("PATH", options.paths,
                   "a scenario file, or a directory holding input.txt and perhaps mode.txt; with "
                   "--generate, the directory to write into");
    auto* driver = app.add_option("--driver", options.driver,
                                  "auto: the built-in driver, whatever mode.txt says")
                       ->check(CLI::IsMember({"auto"}));
    auto* keys = app.add_option("--keys", options.keysFile,
                                "drive by keys: the bytes of FILE, one per tick, as the program "
                                "reads them from a pipe")
                     ->check(CLI::ExistingFile)
                     ->excludes(driver);
    auto* format = app.add_option("--format", options.format,
                                  "jsonl or table (default: table on a terminal, else jsonl)")
                       ->check(CLI::IsMember({"jsonl", "table"}));
    auto* require = app.add_option("--require", options.require,
                                   "exit with 1 when any outcome differs from this one")
                        ->check(CLI::IsMember({"arrived", "crashed", "time_limit"}));
    app.add_option("--jobs,-j", options.jobs, "threads to run scenarios on (default: the cores)")
        ->transform(decimal(1, 1024));
    auto* trace = app.add_option("--trace", options.trace,
                                 "write a CSV row per tick to FILE.csv; a directory with several "
                                 "scenarios");
    auto* traceVehicles =
        app.add_flag("--trace-vehicles", options.traceVehicles, "add a trace row per vehicle per tick")
            ->needs(trace);
    auto* svg = app.add_option("--svg", options.svg,
                               "draw each run as SVG to FILE.svg; a directory with several scenarios");
    auto* castOption = app.add_option("--cast", options.cast,
                                      "record each run as the program draws it on 80 x 24, an asciinema "
                                      "file FILE.cast timed by mode.txt's pause; a directory with several "
                                      "scenarios");
    auto* lintFlag =
        app.add_flag("--lint", options.lint,
                     "check the scenarios without running them: FILE:LINE:COLUMN: finding; exit 0 "
                     "clean, 1 findings, 2 unreadable")
            ->excludes(driver, keys, format, require, trace, traceVehicles, svg, castOption);
    app.add_option("--fit", options.fit,
                   "with --lint: the terminal the scene must fit, COLUMNSxROWS, or none "
                   "(default: 80x24)")
        ->check(CLI::Validator(
            [](std::string& value) {
                return value == "none" || parseScreenSize(value)
                           ? std::string()
                           : "expected COLUMNSxROWS, each a whole number from 1 to 32767, or none";
            },
            "COLUMNSxROWS|none"))
        ->needs(lintFlag);
    auto* generate = app.add_option("--generate", options.family,
                                    "write scenarios of the family FAMILY into the directory PATH, "
                                    "as PATH/FAMILY-SEED/input.txt and mode.txt (built-in driver)")
                         ->excludes(lintFlag, driver, keys, format, require, trace, traceVehicles, svg, castOption);
    app.add_option("--seed", options.seed, "the first seed to generate (default 0)")
        ->transform(decimal(0, std::numeric_limits<std::uint64_t>::max()))
        ->needs(generate);
    app.add_option("--count", options.count,
                   "how many scenarios, one per seed from --seed (default 1)")
        ->transform(decimal(1, 1000000))
        ->needs(generate);
    app.add_option("--param", options.parameters,
                   "NAME=VALUE: a parameter of the family, repeatable (--families lists them)")
        ->allow_extra_args(false)
        ->needs(generate);
    app.set_version_flag("--version", "roadsim-eval " ROADSIM_VERSION, "print the version and exit");
    app.add_flag("--families", options.families, "list the scenario families and their parameters")
        ->excludes(generate, lintFlag, driver, keys, format, require, trace, traceVehicles, svg, castOption);
    try {
        app.parse(argc, argv);
        if (options.paths.empty() && !options.families) throw CLI::RequiredError("PATH");
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        if (code == 0 && !std::cout.flush()) return exitCannotWrite;  // --help
        return code == 0 ? 0 : exitUsage;
    }
    // Each signal that ends a session asks the batch to stop, so that it leaves no temporary
    // file: an ssh session closing sends SIGHUP.
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#ifdef SIGHUP
    std::signal(SIGHUP, onStopSignal);
#endif
    int code = 0;
    try {
        code = run(options, generate->count() > 0);
    } catch (const OutputFailed& failure) {
        std::cerr << failure.message;
        return failure.code;
    } catch (const StopRequested&) {
        // Every temporary file is gone with its run.
    } catch (const std::system_error& error) {
        // The system refused a thread of --jobs (or another resource): the threads started are
        // joined and every temporary file is gone with its run.
        std::cerr << "roadsim-eval: " << error.what() << '\n';
        return 1;
    }
    if (!stopRequested()) return code;
    // A signal that came, however late, ends the process as it would have.
    const int signal = stopSignal != 0 ? stopSignal : SIGINT;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return 128 + signal;
}
