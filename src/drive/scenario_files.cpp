#include "drive/scenario_files.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "console/whole_file.hpp"

namespace roadsim {

ScenarioFiles scenarioFiles(const std::string& path) {
    std::error_code error;
    // With an error code a missing path yields false instead of throwing, and is then treated as a
    // file.
    if (std::filesystem::is_directory(path, error)) {
        const std::filesystem::path directory(path);
        return {(directory / "input.txt").string(), (directory / "mode.txt").string()};
    }
    return {path, std::nullopt};
}

int openErrno(const std::string& file) {
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) return EISDIR;
    errno = 0;
    if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
        std::fclose(in);
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

std::string openError(const std::string& file, int error) {
    if (error == EISDIR) return "cannot open " + file + ": it is a directory, not a scenario file";
    if (error == ELOOP) return "cannot open " + file + ": a loop of symbolic links";
    if (error == EFBIG) {
        return "cannot open " + file + ": it holds more than " +
               std::to_string(maxInputBytes >> 20) + " MiB, far more than any scenario";
    }
    return "cannot open " + file + ": " + std::generic_category().message(error);
}

int readWhole(const std::string& file, std::string& text, const std::function<bool()>& stop) {
    return readWholeFile(file, text, maxInputBytes, stop);
}

}  // namespace roadsim
