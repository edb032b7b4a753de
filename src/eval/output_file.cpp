#include "eval/output_file.hpp"

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "console/fifo_reader.hpp"
#include "eval/stop_request.hpp"

namespace roadsim {

namespace {

// A name no other writer picks by chance: the final name behind a dot (a hidden file where
// dots hide) and a random tail.
std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    // Built by appending, which mingw-w64's GCC 12 compiles without a false overlap warning.
    std::string name = ".";
    name += target.filename().string();
    name += '.';
    name += std::to_string(random() % 1'000'000'000);
    name += ".tmp";
    return target.parent_path() / name;
}

std::string errnoText(int errorNumber) {
    return errorNumber != 0 ? std::generic_category().message(errorNumber) : "the write failed";
}

}  // namespace

OutputFile::OutputFile(std::filesystem::path path) : target(std::move(path)) {}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open() {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(target, error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_directory(status)) {
        through = true;
        // A FIFO waits for its reader, as a shell's redirection does, until a stop is asked.
        if (std::filesystem::is_fifo(status)) {
            if (const int waited = waitForFifoReader(target.string(), stopRequested); waited != 0) {
                fail(errnoText(waited));
                return false;
            }
        }
        errno = 0;
        out.open(target, std::ios::binary | std::ios::out);
        if (!out.is_open()) {
            fail(errnoText(errno));
            return false;
        }
        return true;
    }
    temporary = temporaryBeside(target);
    errno = 0;
    out.open(temporary, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        fail(errnoText(errno));
        temporary.clear();
        return false;
    }
    return true;
}

bool OutputFile::commit() {
    if (!failure.empty()) return false;
    // A stream that failed earlier keeps the reason in errno unless a later call set it anew.
    out.flush();
    out.close();
    if (out.fail()) {
        fail(errnoText(errno));
        discard();
        return false;
    }
    if (through) return true;
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (error) {
        fail(error.message());
        discard();
        return false;
    }
    temporary.clear();
    return true;
}

void OutputFile::fail(const std::string& reason) {
    if (failure.empty()) failure = "cannot write " + target.string() + ": " + reason;
}

void OutputFile::discard() {
    if (temporary.empty()) return;
    if (out.is_open()) out.close();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    temporary.clear();
}

}  // namespace roadsim
