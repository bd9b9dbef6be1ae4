// Carries the PCM stream to standard output without ever making the caller
// wait for the reader.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>

#include "platform/dispatch.hpp"

namespace tembril {

class NonBlockingStdoutWriter {
public:
    // Most bytes that may wait for the reader. A buffer that would take the
    // backlog past this is dropped whole (see write).
    static constexpr std::size_t kDefaultMaxPendingBytes = std::size_t{16} << 20;

    // Opens a stream channel on a non-blocking duplicate of descriptor 1.
    NonBlockingStdoutWriter();
    explicit NonBlockingStdoutWriter(std::size_t maxPendingBytes);

    NonBlockingStdoutWriter(const NonBlockingStdoutWriter&) = delete;
    NonBlockingStdoutWriter& operator=(const NonBlockingStdoutWriter&) = delete;

    // Queues a copy of the bytes for standard output and returns at once. A
    // buffer with no storage is ignored. When the bytes still waiting for the
    // reader plus this buffer would exceed the bound, the buffer is dropped.
    void write(std::span<const std::byte> data);

    // Stops the channel: pending writes never reach standard output. Returns at once.
    void close();

private:
    platform::IoChannelRef channel;
    platform::QueueRef writeQueue;
    std::size_t maxPendingBytes;
    // Bytes submitted and not yet finished (written, stopped or failed).
    std::shared_ptr<std::atomic<std::size_t>> pendingBytes;
};

}  // namespace tembril
