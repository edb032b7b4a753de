#include "eval/cast.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "console/console.hpp"
#include "console/terminal.hpp"
#include "drive/driver.hpp"
#include "drive/run_settings.hpp"
#include "render/app.hpp"

namespace roadsim {

namespace {

// Seconds with three decimals, from whole milliseconds: exact, and the same everywhere.
std::string seconds(std::chrono::milliseconds time) {
    const long long ms = time.count();
    std::string fraction = std::to_string(ms % 1000);
    fraction.insert(0, 3 - fraction.size(), '0');
    return std::to_string(ms / 1000) + "." + fraction;
}

// A JSON string. The console sends printable ASCII and escape sequences only, so escaping the
// control bytes is all that keeps the text valid UTF-8.
std::string jsonString(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// The screen a recording is made on: every write the console makes is an event, at the time
// the run has reached.
class CastTerminal final : public Terminal {
public:
    CastTerminal(std::ostream& out, std::int32_t columns, std::int32_t rows)
        : out(out), columns(columns), rows(rows) {}

    Size size() override { return {columns, rows}; }
    Events takeEvents() override { return {}; }
    std::uint64_t write(std::string_view bytes) override {
        out << '[' << seconds(now) << ", \"o\", " << jsonString(bytes) << "]\n";
        return bytes.size();
    }
    bool outputFailed() const override { return false; }
    // Nothing outside the program ends a recorded run.
    void prepareEnding(const Ending&) override {}
    // The run's driver gets its keys from the run itself.
    char pollKey() override { return 0; }

    std::chrono::milliseconds now{0};

private:
    std::ostream& out;
    std::int32_t columns;
    std::int32_t rows;
};

struct Recording {
    CastTerminal* terminal = nullptr;
    std::unique_ptr<Console> console;
    std::unique_ptr<App> renderer;
    std::int32_t frames = 0;
};

}  // namespace

RunObserver cast(std::ostream& out, std::chrono::milliseconds pause, ScreenSize screen) {
    const auto columns = static_cast<std::int32_t>(screen.columns);
    const auto rows = static_cast<std::int32_t>(screen.rows);
    auto recording = std::make_shared<Recording>();
    RunObserver observer;
    observer.start = [recording, &out, columns, rows](const Processor&) {
        out << "{\"version\": 2, \"width\": " << columns << ", \"height\": " << rows
            << ", \"env\": {\"TERM\": \"xterm-256color\"}}\n";
        auto terminal = std::make_unique<CastTerminal>(out, columns, rows);
        recording->terminal = terminal.get();
        Console::Options options;
        options.columns = columns;
        options.rows = rows;
        options.endColumn = App::endColumn;
        options.endRow = App::endRow;
        recording->console = std::make_unique<Console>(std::move(terminal), options);
        // Only draws: the run's own driver drives.
        recording->renderer =
            std::make_unique<App>(RunMode::Automatic, Driver::programControlStep, *recording->console);
    };
    observer.tick = [recording, pause](const State& state, const Processor&) {
        recording->terminal->now = pause * state.getTick();
        recording->renderer->draw(state);
        ++recording->frames;
    };
    observer.end = [recording, pause](const Processor&, const Evaluation& evaluation) {
        // The program pauses after every frame except one that ends the run.
        const bool paused = evaluation.outcome.kind == OutcomeKind::TimeLimit;
        recording->terminal->now = pause * (paused ? recording->frames : std::max(recording->frames - 1, 0));
        recording->console->setCursor(App::endColumn, App::endRow);
        recording->console->flush();
        // The console's last bytes give the terminal back, as the program's do.
        recording->renderer.reset();
        recording->console.reset();
    };
    return observer;
}

std::chrono::milliseconds runPause(const std::string& path) {
    const ScenarioFiles files = scenarioFiles(path);
    return files.settings ? readRunSettings(*files.settings).delay : std::chrono::milliseconds(0);
}

}  // namespace roadsim
