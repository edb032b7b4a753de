#include "drive/scenario_files.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace roadsim {

ScenarioFiles scenarioFiles(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        const std::filesystem::path directory(path);
        return {(directory / "input.txt").string(), (directory / "mode.txt").string()};
    }
    return {path, std::nullopt};
}

int openErrno(const std::string& file) {
    errno = 0;
    if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
        std::fclose(in);
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

}  // namespace roadsim
