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

// A descriptor named as a path (/dev/stdout, /dev/fd/3, /proc/self/fd/3): on the way through its
// links, a name in a folder called fd.
bool namesDescriptor(std::filesystem::path path) {
    for (int hop = 0; hop < 40; ++hop) {
        if (path.parent_path().filename() == "fd") return true;
        std::error_code error;
        if (!std::filesystem::is_symlink(path, error)) return false;
        const std::filesystem::path next = std::filesystem::read_symlink(path, error);
        if (error) return false;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return false;
}

}  // namespace

OutputFile::OutputFile(std::filesystem::path path) : target(std::move(path)) {}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open() {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(target, error);
    const bool descriptor = namesDescriptor(target);
    if (!error && std::filesystem::exists(status) &&
        (descriptor ||
         (!std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status)))) {
        through = true;
        // A FIFO waits for its reader, as a shell's redirection does, until a stop is asked.
        if (std::filesystem::is_fifo(status)) {
            if (const int waited = waitForFifoReader(target.string(), stopRequested); waited != 0) {
                fail(errnoText(waited));
                return false;
            }
        }
        errno = 0;
        // A descriptor's file is added to, as the shell that opened it for this may append.
        out.open(target, std::ios::binary | (descriptor ? std::ios::app : std::ios::out));
        if (!out.is_open()) {
            fail(errnoText(errno));
            return false;
        }
        return true;
    }
    // A link keeps pointing where it did: the file it leads to is the one replaced, in its own
    // folder (never a temporary in /dev beside a link there).
    renamed = std::filesystem::is_symlink(target, error)
                  ? std::filesystem::weakly_canonical(target, error)
                  : target;
    if (error) renamed = target;
    temporary = temporaryBeside(renamed);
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
    std::filesystem::rename(temporary, renamed, error);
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
