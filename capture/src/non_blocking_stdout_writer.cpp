#include "non_blocking_stdout_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "status_line.hpp"

namespace tembril {

NonBlockingStdoutWriter::NonBlockingStdoutWriter() : NonBlockingStdoutWriter(kDefaultMaxPendingBytes) {}

NonBlockingStdoutWriter::NonBlockingStdoutWriter(std::size_t maxPendingBytes)
    : maxPendingBytes(maxPendingBytes), pendingBytes(std::make_shared<std::atomic<std::size_t>>(0)) {
    // 1. Completion queue.
    writeQueue = platform::makeSerialQueue("com.brivel.pendra.tbr.stdout", platform::QoS::UserInteractive);
    // 2, 3. A non-blocking duplicate of descriptor 1 (it shares descriptor 1's
    // open file description, so descriptor 1 becomes non-blocking too).
    const int fd = ::dup(STDOUT_FILENO);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // 4. The channel; its cleanup handler is the one place that closes the duplicate.
    channel = platform::ioCreateStream(fd, writeQueue, [fd](int error) {
        ::close(fd);
        if (error != 0) {
            writeStatusLine("STREAM_ERROR stdout cleanup errno=" + std::to_string(error));
        }
    });
    // 5.
    platform::ioSetLowWater(channel, 1);
}

void NonBlockingStdoutWriter::write(std::span<const std::byte> data) {
    if (data.data() == nullptr) {
        return;
    }
    const std::size_t size = data.size();
    // The backlog bound: drop the whole buffer rather than hold more than
    // maxPendingBytes for a reader that does not read.
    const std::size_t before = pendingBytes->fetch_add(size, std::memory_order_relaxed);
    if (before + size > maxPendingBytes) {
        pendingBytes->fetch_sub(size, std::memory_order_relaxed);
        return;
    }
    platform::ioWrite(channel, platform::makeIoDataCopy(data.data(), size), writeQueue,
                      [pending = pendingBytes, size](bool done, std::size_t, int error) {
                          if (error == EPIPE) {
                              writeStatusLine("Pipe closed (EPIPE) \u2014 exiting");
                              ::_exit(0);
                          }
                          if (done) {
                              pending->fetch_sub(size, std::memory_order_relaxed);
                          }
                      });
}

void NonBlockingStdoutWriter::close() { platform::ioClose(channel, true); }

}  // namespace tembril
