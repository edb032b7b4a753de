#pragma once
// The file a fuzz target hands its input through: the reader reads from a named file. One per
// process, so that parallel jobs do not collide.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace roadsim::fuzz {

// `target` names the file: "loader" gives /dev/shm/roadsim-loader-fuzz-PID.txt.
inline const std::string& scratchFile(const char* target) {
    static const std::string name = [target] {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/roadsim-" + target + "-fuzz-" + std::to_string(getpid()) + ".txt";
    }();
    return name;
}

inline void writeScratchFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool ok = file != nullptr && std::fwrite(data, 1, size, file) == size;
    if (file == nullptr || std::fclose(file) != 0 || !ok) {
        // Not a finding: the harness cannot do its job, so stop rather than fuzz nothing.
        std::perror(path.c_str());
        std::abort();
    }
}

}  // namespace roadsim::fuzz
