// The run settings read from "mode.txt" in the working directory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "app/emulator.hpp"
#include "support/scratch_dir.hpp"

namespace roadsim {
namespace {

// One case: what stands at mode.txt before the run, and the mode and pause that must come of it.
// The text counts only when file is Text.
struct Settings {
    const char* name;
    enum class File { None, Text, Directory } file;
    const char* text;
    RunMode mode;
    // In milliseconds; 64 bits because one case expects 4294967295.
    std::int64_t delay;
};

// GoogleTest finds this by argument-dependent lookup and shows the name instead of the struct's
// raw bytes.
void PrintTo(const Settings& settings, std::ostream* out) { *out << settings.name; }

// Each case runs in a fresh empty directory of its own.
class EmulatorSettings : public testing::TestWithParam<Settings> {
protected:
    // The working directory belongs to the whole process, so the old one is kept for TearDown to
    // restore.
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(directory.path());
    }
    // Runs before the members are destroyed, so the process has left the directory by the time its
    // ScratchDir ends.
    void TearDown() override { std::filesystem::current_path(previous); }

    ScratchDir directory;
    std::filesystem::path previous;
};

TEST_P(EmulatorSettings, ReadFromModeFile) {
    const Settings& settings = GetParam();
    if (settings.file == Settings::File::Text) {
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the emulator is built.
        std::ofstream("mode.txt", std::ios::binary) << settings.text;
    } else if (settings.file == Settings::File::Directory) {
        std::filesystem::create_directory("mode.txt");
    }
    // Arguments that would mean something if they were read.
    char program[] = "roadsim";
    // Taken as settings, these would give a pause of 900, which no case expects.
    char manual[] = "1";
    char pause[] = "900";
    char* argv[] = {program, manual, pause, nullptr};

    const Emulator emulator(3, argv);

    EXPECT_EQ(emulator.getMode(), settings.mode);
    EXPECT_EQ(emulator.getDelay(), std::chrono::milliseconds(settings.delay));
}

using File = Settings::File;

// A word that is no number leaves its setting at automatic or 0, and a bad first word drops the
// second as well: "word 5" gives no pause. The names become part of the test names, so they must
// be unique and hold no blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmulatorSettings,
    testing::Values(
        Settings{"NoFile", File::None, "", RunMode::Automatic, 0},
        Settings{"ManualWithPause", File::Text, "1 100", RunMode::Manual, 100},
        Settings{"AnyNonZeroModeIsManual", File::Text, "7", RunMode::Manual, 0},
        Settings{"AutomaticWithPause", File::Text, "0 50", RunMode::Automatic, 50},
        Settings{"WordFirst", File::Text, "word 5", RunMode::Automatic, 0},
        Settings{"WordSecond", File::Text, "3 soon", RunMode::Manual, 0},
        Settings{"Empty", File::Text, "", RunMode::Automatic, 0},
        Settings{"AnyWhiteSpaceAndTrailingText", File::Text, "\t2\n\n 30 ms 9", RunMode::Manual,
                 30},
        Settings{"LargestValuesStayUnsigned", File::Text, "4294967295 4294967295",
                 RunMode::Manual, 4294967295},
        Settings{"Directory", File::Directory, "", RunMode::Automatic, 0}),
    [](const testing::TestParamInfo<Settings>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace roadsim
