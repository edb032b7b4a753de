// roadsim-eval: runs scenarios without a terminal and reports how, when and why each ended.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define ROADSIM_ISATTY(stream) (_isatty(_fileno(stream)) != 0)
#else
#include <sys/ioctl.h>
#include <unistd.h>
#define ROADSIM_ISATTY(stream) (isatty(fileno(stream)) != 0)
#endif

#include "eval/batch.hpp"
#include "eval/cast.hpp"
#include "eval/evaluation.hpp"
#include "eval/generation.hpp"
#include "eval/lint.hpp"
#include "eval/picture.hpp"
#include "eval/report.hpp"
#include "eval/trace.hpp"

namespace {

using namespace roadsim;

// Exit codes: 0 every scenario read (and, with --require, every outcome as required); 1 an
// outcome other than the required one, or lint findings; 2 a scenario could not be read; 64
// wrong usage (as sysexits' EX_USAGE); 74 a trace or picture could not be written (EX_IOERR).
constexpr int exitMismatch = 1;
constexpr int exitUnreadable = 2;
constexpr int exitUsage = 64;
constexpr int exitCannotWrite = 74;

struct Options {
    std::vector<std::string> paths;
    std::string fit = "80x24";
    std::optional<ScreenSize> screen;
    std::string driver;
    std::string keysFile;
    std::string format;
    std::string require;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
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

// Where scenario `index`'s file goes: `target` itself for one scenario, otherwise a file in the
// directory `target`, named after the position and the path (made safe as a file name).
std::filesystem::path outputFile(const std::string& target, bool directory, std::size_t index,
                                 std::size_t count, const std::string& path, const char* suffix) {
    if (!directory) return target;
    std::string name = std::to_string(index + 1);
    name.insert(0, std::to_string(count).size() - name.size(), '0');
    name += '-';
    for (const char ch : path) {
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                           (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
        name += plain ? ch : '_';
    }
    return std::filesystem::path(target) / (name + suffix);
}

bool wantsDirectory(const std::string& target, std::size_t count) {
    std::error_code error;
    return count > 1 || std::filesystem::is_directory(target, error);
}

// The columns of the terminal that standard output is, or 0 when it is none or does not say.
std::size_t terminalWidth() {
    if (!ROADSIM_ISATTY(stdout)) return 0;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
#endif
}

// The scenarios the paths name. A directory without input.txt is not itself a scenario: the
// scenario directories right inside it stand for it (`roadsim-eval examples`), and one that holds
// none is passed over with a word on standard error (`roadsim-eval examples/*` meets folders of
// other things). Paths that do not exist stay, to be reported as such.
std::vector<std::string> scenarioPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> found;
    for (const std::string& path : paths) {
        std::error_code error;
        const std::filesystem::path dir(path);
        if (!std::filesystem::is_directory(dir, error) ||
            std::filesystem::exists(dir / "input.txt", error)) {
            found.push_back(path);
            continue;
        }
        std::vector<std::string> inside;
        for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
            std::error_code ignored;
            if (entry.is_directory(ignored) && std::filesystem::exists(entry.path() / "input.txt", ignored)) {
                inside.push_back(entry.path().string());
            }
        }
        if (inside.empty()) {
            std::cerr << "roadsim-eval: " << path << " holds no input.txt: passed over\n";
        }
        std::sort(inside.begin(), inside.end());
        found.insert(found.end(), inside.begin(), inside.end());
    }
    return found;
}

void showProgress(std::size_t done, std::size_t count) {
    constexpr std::size_t width = 30;
    const std::size_t filled = count == 0 ? width : done * width / count;
    std::fprintf(stderr, "\r\x1b[K[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), done, count);
    std::fflush(stderr);
}

void clearProgress() {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
}

BatchProgress progressBar(bool& shown) {
    BatchProgress progress;
    if (ROADSIM_ISATTY(stderr)) {
        progress.show = [&shown](std::size_t done, std::size_t count) {
            shown = true;
            showProgress(done, count);
        };
    }
    return progress;
}

int runLint(const Options& options) {
    const std::size_t count = options.paths.size();
    std::vector<LintReport> reports(count);
    int code = 0;
    bool shown = false;
    runInOrder(
        count, options.jobs, [&](std::size_t i) { reports[i] = lint(options.paths[i], options.screen); },
        [&](std::size_t i) {
            if (shown) clearProgress();
            for (const Finding& finding : reports[i].findings) {
                std::cout << formatFinding(reports[i].file, finding) << '\n';
            }
            if (reports[i].unreadable) {
                code = exitUnreadable;
            } else if (!reports[i].findings.empty()) {
                code = std::max(code, exitMismatch);
            }
        },
        progressBar(shown));
    if (shown) clearProgress();
    std::cout.flush();
    return code;
}

int runEvaluations(const Options& options) {
    const std::size_t count = options.paths.size();
    DriverChoice driver;
    if (options.driver == "auto") driver.mode = RunMode::Automatic;
    if (!options.keysFile.empty()) {
        std::ifstream in(options.keysFile, std::ios::binary);
        if (!in) {
            std::cerr << "roadsim-eval: cannot read the key script " << options.keysFile << '\n';
            return exitUsage;
        }
        std::ostringstream script;
        script << in.rdbuf();  // an empty script reads as no keys at all
        driver.keys = script.str();
        driver.mode = RunMode::Manual;
    }
    const bool table = options.format.empty() ? ROADSIM_ISATTY(stdout) : options.format == "table";
    const bool traceDirectory = !options.trace.empty() && wantsDirectory(options.trace, count);
    const bool svgDirectory = !options.svg.empty() && wantsDirectory(options.svg, count);
    const bool castDirectory = !options.cast.empty() && wantsDirectory(options.cast, count);
    for (const auto& [target, directory] : {std::pair{options.trace, traceDirectory},
                                            {options.svg, svgDirectory},
                                            {options.cast, castDirectory}}) {
        std::error_code error;
        if (directory) std::filesystem::create_directories(target, error);
        if (error) {
            std::cerr << "roadsim-eval: cannot make the directory " << target << ": "
                      << error.message() << '\n';
            return exitCannotWrite;
        }
    }

    std::vector<Evaluation> evaluations(count);
    std::vector<std::string> unwritten(count);
    const auto work = [&](std::size_t i) {
        const std::string& path = options.paths[i];
        // The files are opened once the scenario has been read: none for an unreadable one.
        std::vector<RunObserver> observers;
        std::ofstream traceOut, svgOut, castOut;
        std::vector<std::pair<std::ofstream*, std::filesystem::path>> files;
        if (!options.trace.empty()) {
            files.emplace_back(&traceOut, outputFile(options.trace, traceDirectory, i, count, path, ".csv"));
            observers.push_back(trace(traceOut, options.traceVehicles));
        }
        if (!options.svg.empty()) {
            files.emplace_back(&svgOut, outputFile(options.svg, svgDirectory, i, count, path, ".svg"));
            observers.push_back(picture(svgOut));
        }
        if (!options.cast.empty()) {
            files.emplace_back(&castOut, outputFile(options.cast, castDirectory, i, count, path, ".cast"));
            observers.push_back(cast(castOut, runPause(path)));
        }
        if (!files.empty()) {
            RunObserver opener;
            opener.start = [&files](const Processor&) {
                for (auto& [out, file] : files) out->open(file, std::ios::binary | std::ios::trunc);
            };
            observers.insert(observers.begin(), std::move(opener));
        }
        evaluations[i] = evaluate(path, driver, observers);
        for (auto& [out, file] : files) {
            if (evaluations[i].outcome.kind == OutcomeKind::Error) break;
            out->close();
            if (out->fail()) unwritten[i] += "roadsim-eval: cannot write " + file.string() + "\n";
        }
    };

    int code = 0;
    bool shown = false;
    runInOrder(
        count, options.jobs, work,
        [&](std::size_t i) {
            const Evaluation& e = evaluations[i];
            if (!table) {
                if (shown) clearProgress();
                std::cout << jsonLine(e) << '\n';
                for (const Evaluation& other : e.others) std::cout << jsonLine(other) << '\n';
                std::cout << std::flush;
            }
            if (!unwritten[i].empty()) {
                std::cerr << unwritten[i];
                code = exitCannotWrite;
            }
            if (e.outcome.kind == OutcomeKind::Error) {
                code = std::max(code, exitUnreadable);
            } else if (!options.require.empty() && options.require != outcomeName(e.outcome.kind)) {
                code = std::max(code, exitMismatch);
            }
        },
        progressBar(shown));
    if (shown) clearProgress();
    if (table) std::cout << roadsim::table(evaluations, terminalWidth()) << std::flush;
    return code;
}

int runGenerate(const Options& options) {
    const Family* family = Family::find(options.family);
    if (family == nullptr) {
        std::cerr << "roadsim-eval: no family " << options.family << "; --families lists them\n";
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
        std::cerr << "roadsim-eval: " << error << '\n';
        return exitCannotWrite;
    } catch (const std::invalid_argument& error) {
        std::cerr << "roadsim-eval: --param: " << error.what() << '\n';
        return exitUsage;
    }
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
        ->check(CLI::Range(1u, 1024u));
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
                return value == "none" || parseScreenSize(value) ? std::string()
                                                                  : "expected COLUMNSxROWS or none";
            },
            "COLUMNSxROWS|none"))
        ->needs(lintFlag);
    auto* generate = app.add_option("--generate", options.family,
                                    "write scenarios of the family FAMILY into the directory PATH, "
                                    "as PATH/FAMILY-SEED/input.txt and mode.txt (built-in driver)")
                         ->excludes(lintFlag, driver, keys, format, require, trace, traceVehicles, svg, castOption);
    app.add_option("--seed", options.seed, "the first seed to generate (default 0)")->needs(generate);
    app.add_option("--count", options.count, "how many scenarios, one per seed from --seed (default 1)")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1000000}))
        ->needs(generate);
    app.add_option("--param", options.parameters,
                   "NAME=VALUE: a parameter of the family, repeatable (--families lists them)")
        ->allow_extra_args(false)
        ->needs(generate);
    app.add_flag("--families", options.families, "list the scenario families and their parameters")
        ->excludes(generate, lintFlag, driver, keys, format, require, trace, traceVehicles, svg, castOption);
    try {
        app.parse(argc, argv);
        if (options.paths.empty() && !options.families) throw CLI::RequiredError("PATH");
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : exitUsage;
    }
    if (options.families) {
        std::cout << familyList() << std::flush;
        return 0;
    }
    if (!options.family.empty()) return runGenerate(options);
    options.screen = parseScreenSize(options.fit);
    options.paths = scenarioPaths(options.paths);
    if (options.paths.empty()) {
        std::cerr << "roadsim-eval: no scenario to read\n";
        return exitUnreadable;
    }
    return options.lint ? runLint(options) : runEvaluations(options);
}
