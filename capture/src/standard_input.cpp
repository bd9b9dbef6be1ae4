#include "standard_input.hpp"

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>

namespace tembril {
namespace {

// Waits until `fd` is readable (bytes, end of file or an error to report).
// select() rather than poll(): on macOS poll() does not serve terminals and
// other devices, and a terminal is the usual case of a shared description.
bool waitUntilReadable(int fd) {
    if (fd < 0 || fd >= FD_SETSIZE) {
        return false;
    }
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        const int ready = ::select(fd + 1, &readable, nullptr, nullptr, nullptr);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

std::size_t readAvailable(int fd) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return 0;
        }
        // Non-blocking and nothing there yet: wait, then read again.
        if (!waitUntilReadable(fd)) {
            return 0;
        }
    }
}

}  // namespace tembril
