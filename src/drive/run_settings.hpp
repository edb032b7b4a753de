#pragma once
// The run settings file ("mode.txt"): who drives, and the pause after each tick's callback.

#include <chrono>
#include <iosfwd>
#include <functional>
#include <string>

#include "drive/run_mode.hpp"

namespace roadsim {

struct RunSettings {
    RunMode mode = RunMode::Automatic;
    std::chrono::milliseconds delay{0};
};

// Two unsigned numbers: the mode (0 automatic, anything else manual) and the delay in
// milliseconds. A missing, empty or unreadable file gives automatic driving and no pause; a
// first item that is not a number leaves both at 0. The file is read whole and bounded, as
// readWhole() reads, giving up (as unreadable) once `stop` says so.
RunSettings readRunSettings(const std::string& fileName, const std::function<bool()>& stop = {});
// The same from the file's text.
RunSettings readRunSettings(std::istream& settings);

// The file's text for `settings`, which readRunSettings reads back as they are.
std::string runSettingsText(const RunSettings& settings);

// The pause after each tick that the scenario at `path` asks for in its mode.txt (every front
// end that runs a scenario file paces or times it by this); none for a lone file. Its reading
// gives up once `stop` says so, as readRunSettings' does.
std::chrono::milliseconds runPause(const std::string& path, const std::function<bool()>& stop = {});

// The settings written beside every generated scenario: the built-in driver, 50 ms a tick.
inline constexpr RunSettings generatedRunSettings{RunMode::Automatic, std::chrono::milliseconds{50}};

}  // namespace roadsim
