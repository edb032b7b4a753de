#pragma once
// An in-memory file to use as a console's output: it never blocks and can be read back.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.hpp"

namespace roadsim {

class MemoryFile {
public:
    MemoryFile() : fd(memfd_create("console-output", MFD_CLOEXEC)) {}
    ~MemoryFile() { close(fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int descriptor() const { return fd; }
    long long size() const {
        struct stat status {};
        fstat(fd, &status);
        return status.st_size;
    }

private:
    int fd;
};

// A console of a fixed size writing into `file`, reading keys from `inFd` (-1: none), leaving
// the test's own terminal alone.
inline Console::Options fileOutput(const MemoryFile& file, Console::Output output, int columns,
                                   int rows, int inFd = -1) {
    Console::Options options;
    options.outFd = file.descriptor();
    options.inFd = inFd;
    options.output = output;
    options.takeOverTerminal = false;
    options.columns = columns;
    options.rows = rows;
    return options;
}

}  // namespace roadsim
