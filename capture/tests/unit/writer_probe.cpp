// Drives the real NonBlockingStdoutWriter on the descriptors a test gives it.
// Commands, in argument order:
//   force-cleanup-error N   the channel reports error N when it lets go of the descriptor
//   open | open-bound B     make the writer (default bound, or B pending bytes at most)
//   write COUNT SIZE        COUNT buffers of SIZE bytes: a running sequence of 32-bit
//                           little-endian counters
//   queue-write COUNT SIZE  the same, from a serial queue
//   empty                   write a buffer without storage and one of no bytes
//   close                   close the writer
//   sleep MS
//   wait-stdin              read standard input until end of file
//   flags                   report O_NONBLOCK of descriptor 1 and of the duplicate
//   fd-open                 report whether the duplicate is open
//   atexit                  register an exit handler that reports itself
//   mark TEXT               report "mark TEXT"
// Reports go to standard error as lines beginning "probe: ".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "non_blocking_stdout_writer.hpp"
#include "platform/dispatch.hpp"
#include "standin_control.hpp"

namespace {

void report(const std::string& text) {
    const std::string line = "probe: " + text + "\n";
    std::fputs(line.c_str(), stderr);
}

bool nonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_NONBLOCK) != 0;
}

// The writer's duplicate: the other descriptor on standard output's pipe.
int duplicateOfStdout() {
    struct stat out{};
    if (::fstat(STDOUT_FILENO, &out) != 0) {
        return -1;
    }
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat st{};
        if (::fstat(fd, &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::shared_ptr<tembril::NonBlockingStdoutWriter> writer;
    int dupFd = -1;
    std::uint32_t counter = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string cmd = argv[i];
        auto next = [&]() -> long { return std::strtol(argv[++i], nullptr, 10); };
        if (cmd == "force-cleanup-error") {
            tembril::standin::forceNextIoCleanupError(static_cast<int>(next()));
        } else if (cmd == "open" || cmd == "open-bound") {
            writer = cmd == "open" ? std::make_shared<tembril::NonBlockingStdoutWriter>()
                                   : std::make_shared<tembril::NonBlockingStdoutWriter>(static_cast<std::size_t>(next()));
            dupFd = duplicateOfStdout();
            report("fd=" + std::to_string(dupFd));
        } else if (cmd == "write" || cmd == "queue-write") {
            const long count = next();
            const long size = next();
            auto writeAll = [&] {
                std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
                for (long c = 0; c < count; ++c) {
                    for (long b = 0; b + 4 <= size; b += 4, ++counter) {
                        for (int k = 0; k < 4; ++k) {
                            bytes[static_cast<std::size_t>(b + k)] = static_cast<std::uint8_t>(counter >> (8 * k));
                        }
                    }
                    writer->write(std::as_bytes(std::span(bytes)));
                }
            };
            if (cmd == "write") {
                writeAll();
            } else {
                // From a serial queue, as the audio callback writes.
                auto queue = tembril::platform::makeSerialQueue("probe.audio", tembril::platform::QoS::UserInteractive);
                auto finished = tembril::platform::makeSemaphore(0);
                tembril::platform::async(queue, [&writeAll, finished] {
                    writeAll();
                    tembril::platform::semaphoreSignal(finished);
                });
                tembril::platform::semaphoreWaitForever(finished);
            }
        } else if (cmd == "empty") {
            writer->write({});
            static const std::byte none[1] = {};
            writer->write(std::span<const std::byte>(none, 0));
        } else if (cmd == "close") {
            writer->close();
        } else if (cmd == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(next()));
        } else if (cmd == "wait-stdin") {
            char buf[256];
            while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
            }
        } else if (cmd == "flags") {
            report(std::string("stdout-nonblock=") + (nonBlocking(STDOUT_FILENO) ? "1" : "0") +
                   " dup-nonblock=" + (nonBlocking(dupFd) ? "1" : "0"));
        } else if (cmd == "fd-open") {
            report(std::string("fd-open=") + (::fcntl(dupFd, F_GETFD) != -1 ? "1" : "0"));
        } else if (cmd == "mark") {
            report(std::string("mark ") + argv[++i]);
        } else if (cmd == "atexit") {
            std::atexit([] { report("atexit"); });
        } else {
            report("unknown command " + cmd);
            return 2;
        }
    }
    return 0;
}
