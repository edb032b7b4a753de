#pragma once
// A fresh directory under the system's temporary directory, removed with its contents when the
// object goes.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace roadsim {

class ScratchDir {
public:
    ScratchDir() {
        std::random_device random;
        // A name another run already took is skipped; create_directory says so.
        do {
            dir = std::filesystem::temp_directory_path() /
                  ("roadsim-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(dir));
    }
    ~ScratchDir() {
        std::error_code ignored;
        // A test may have taken the write permission away.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(dir, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return dir; }
    void write(const std::string& name, std::string_view content) const {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }

private:
    std::filesystem::path dir;
};

}  // namespace roadsim
