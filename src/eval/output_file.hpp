#pragma once
// A file written whole or not at all: the text goes to a temporary file in the same folder,
// which takes the final name only once every byte is written and the file closed. A file never
// committed leaves nothing behind, nor does one whose writing failed. A symbolic link is
// followed: the file it leads to is replaced, the link stays.
//
// A target that exists and is not a regular file (a device, a FIFO, a terminal), or that names a
// descriptor (/dev/stdout, /dev/fd/N), is written through instead, a descriptor's file appended
// to: renaming over it would replace the node and leave its reader with nothing. Such a target
// sees the text as it is made, and a run cut short leaves what was written so far. A FIFO is
// opened once it has a reader; a stop asked while it waits ends the wait.

#include <filesystem>
#include <fstream>
#include <string>

namespace roadsim {

class OutputFile {
  public:
    explicit OutputFile(std::filesystem::path path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~OutputFile();

    // Makes the temporary file, or opens a target that is no regular file; false, with error(),
    // when it cannot.
    bool open();
    // Where the text goes: usable before open(), which it then waits for.
    std::ostream& stream() { return out; }
    // Flushes and closes the temporary and renames it to the final name, replacing a file of
    // that name; false, with error() and the temporary removed, when any of it failed.
    bool commit();

    const std::filesystem::path& path() const { return target; }
    // "cannot write PATH: the system's reason"; empty while nothing failed.
    const std::string& error() const { return failure; }

  private:
    void fail(const std::string& reason);
    void discard();

    std::filesystem::path target;
    std::filesystem::path renamed;  // the target, its links followed
    std::filesystem::path temporary;
    bool through = false;  // written straight into the target
    std::ofstream out;
    std::string failure;
};

}  // namespace roadsim
