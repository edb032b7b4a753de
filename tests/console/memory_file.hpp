#pragma once
// An in-memory file to use as a console's output: it never blocks and can be read back.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace roadsim
