// The run settings file written and read back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "drive/run_settings.hpp"

namespace roadsim {
namespace {

// Writes each settings value to a temporary file as text and expects the same mode and delay back,
// with delays from 0 up to 4294967295 ms, which does not fit in a signed 32-bit integer.
TEST(RunSettingsTest, TextReadsBackAsTheSameSettings) {
    const std::filesystem::path file =
        std::filesystem::path(testing::TempDir()) / "run_settings_test_mode.txt";
    for (const RunSettings settings :
         {RunSettings{}, generatedRunSettings, RunSettings{RunMode::Manual, std::chrono::milliseconds{0}},
          RunSettings{RunMode::Manual, std::chrono::milliseconds{4294967295}}}) {
        // The unnamed stream closes at the end of this statement, so the text is flushed before it
        // is read.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << runSettingsText(settings);
        const RunSettings read = readRunSettings(file.string());
        EXPECT_EQ(read.mode, settings.mode);
        EXPECT_EQ(read.delay, settings.delay);
    }
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace roadsim
