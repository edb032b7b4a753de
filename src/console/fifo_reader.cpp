#include "console/fifo_reader.hpp"

#include <cerrno>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace roadsim {

#ifndef _WIN32

int waitForFifoReader(const std::string& file, const std::function<bool()>& stop) {
    for (;;) {
        // Without waiting, opening a FIFO for writing fails with ENXIO until a reader comes.
        const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return 0;
        }
        if (errno != ENXIO && errno != EINTR) return errno;
        if (stop && stop()) return EINTR;
        ::poll(nullptr, 0, 50);
    }
}

#else

int waitForFifoReader(const std::string&, const std::function<bool()>&) {
    return 0;
}

#endif

}  // namespace roadsim
