/*
 * Resolves a scenario path and opens or reads its files, with failures returned as errno values.
 */
#include "drive/scenario_files.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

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
    errno = 0;
    if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
        std::fclose(in);
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

int readWhole(const std::string& file, std::string& text) {
    std::error_code error;
    // On Linux fopen can open a directory for reading, so it is ruled out first.
    if (file != "-" && std::filesystem::is_directory(file, error)) return EISDIR;
    errno = 0;
    std::FILE* in = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (in == nullptr) return errno != 0 ? errno : EIO;
    // Reached only once the file is open; a failed open leaves the caller's text as it was.
    text.clear();
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
    // Taken before fclose, which may change errno. After a read error the text keeps what arrived
    // before it.
    const int failed = std::ferror(in) ? (errno != 0 ? errno : EIO) : 0;
    if (in != stdin) std::fclose(in);
    return failed;
}

}  // namespace roadsim
