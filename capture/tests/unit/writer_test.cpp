// The writer on real pipes, in a child process (tembril_writer_probe) whose
// standard output and error are pipes of the test.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace tembril::test {
namespace {

using namespace std::chrono_literals;

const char* const kProbe = TEMBRIL_WRITER_PROBE;

// Status lines: what the writer wrote to standard error, without the probe's
// own reports.
std::string statusLines(const std::string& err) {
    std::istringstream in(err);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind("probe: ", 0) != 0) {
            out += line + "\n";
        }
    }
    return out;
}

// True when `bytes` is the start of the probe's counter sequence.
::testing::AssertionResult isCounterPrefix(const std::string& bytes) {
    if (bytes.size() % 4 != 0) {
        return ::testing::AssertionFailure() << bytes.size() << " bytes: not whole counters";
    }
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
        }
        if (value != i / 4) {
            return ::testing::AssertionFailure() << "counter " << i / 4 << " reads " << value;
        }
    }
    return ::testing::AssertionSuccess();
}

struct ProbeRun {
    std::string out, err;
    std::optional<int> status;
};

// Runs the probe; closes its standard input once `beforeEof` has run.
template <class BeforeEof>
ProbeRun runProbe(std::vector<std::string> args, BeforeEof beforeEof) {
    args.insert(args.begin(), kProbe);
    Child child = spawnChild(args);
    ProbeRun run;
    beforeEof(child, run);
    closeFd(child.stdinFd);
    readToEnd(child.stdoutFd, run.out, 10s);
    readToEnd(child.stderrFd, run.err, 10s);
    run.status = waitChild(child.pid, 10s);
    closeFd(child.stdoutFd);
    closeFd(child.stderrFd);
    return run;
}

void expectCleanExit(const ProbeRun& run) {
    ASSERT_TRUE(run.status.has_value()) << "probe did not end";
    ASSERT_TRUE(WIFEXITED(*run.status)) << "probe ended by signal " << WTERMSIG(*run.status);
    EXPECT_EQ(WEXITSTATUS(*run.status), 0);
}

// Writes are made from the main thread, or from a serial queue as the audio
// callback makes them (where the channel may write at once).
class FromThread : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(NonBlockingStdoutWriter, FromThread, ::testing::Values("write", "queue-write"));

TEST_P(FromThread, SlowReaderReceivesEveryByteInOrder) {
    constexpr int kCount = 300, kSize = 2048;  // far beyond the pipe's capacity
    ProbeRun run = runProbe({"open", GetParam(), std::to_string(kCount), std::to_string(kSize), "wait-stdin"},
                       [&](Child& child, ProbeRun& r) {
                           while (r.out.size() < std::size_t{kCount} * kSize) {
                               const std::size_t before = r.out.size();
                               readSome(child.stdoutFd, r.out, 4096, 5s);
                               if (r.out.size() == before) {
                                   break;
                               }
                               std::this_thread::sleep_for(100us);
                           }
                       });
    expectCleanExit(run);
    EXPECT_EQ(run.out.size(), std::size_t{kCount} * kSize);
    EXPECT_TRUE(isCounterPrefix(run.out));
    EXPECT_EQ(statusLines(run.err), "");
}

TEST_P(FromThread, ClosedReaderExitsWithStatusZeroAndTheEpipeLine) {
    ProbeRun run = runProbe({"atexit", "sleep", "100", "open", GetParam(), "4", "4096", "wait-stdin"},
                       [](Child& child, ProbeRun& r) {
                           closeFd(child.stdoutFd);
                           // Input stays open until the writer has ended the process.
                           readUntil(child.stderrFd, r.err, 10s, [](const std::string&) { return false; });
                       });
    expectCleanExit(run);
    EXPECT_EQ(statusLines(run.err), "Pipe closed (EPIPE) \xE2\x80\x94 exiting\n");
    EXPECT_EQ(run.err.find("probe: atexit"), std::string::npos) << "exit handlers ran";
}

TEST(NonBlockingStdoutWriter, EmptyBuffersWriteNothing) {
    ProbeRun run = runProbe({"open", "empty", "sleep", "50"}, [](Child&, ProbeRun&) {});
    expectCleanExit(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(statusLines(run.err), "");
}

TEST(NonBlockingStdoutWriter, CloseStopsPendingWritesAndReleasesTheDescriptor) {
    constexpr int kCount = 200, kSize = 4096;
    // Nobody reads while the writes pile up and the writer is closed.
    ProbeRun run = runProbe({"open", "write", std::to_string(kCount), std::to_string(kSize), "sleep", "50", "close",
                        "sleep", "100", "fd-open", "write", "10", "4096", "sleep", "50", "wait-stdin"},
                       [](Child& child, ProbeRun& r) {
                           readUntil(child.stderrFd, r.err, 10s, [](const std::string& e) {
                               return e.find("fd-open=") != std::string::npos;
                           });
                       });
    expectCleanExit(run);
    EXPECT_LT(run.out.size(), std::size_t{kCount} * kSize);
    EXPECT_TRUE(isCounterPrefix(run.out)) << "bytes written after close";
    EXPECT_EQ(run.err.find("probe: fd=-1"), std::string::npos) << "the duplicate was not found";
    EXPECT_NE(run.err.find("probe: fd-open=0"), std::string::npos) << run.err;
    EXPECT_EQ(statusLines(run.err), "");
}

TEST(NonBlockingStdoutWriter, WriteAfterCloseWritesNothing) {
    ProbeRun run = runProbe({"open", "close", "write", "5", "4096", "sleep", "50"}, [](Child&, ProbeRun&) {});
    expectCleanExit(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(statusLines(run.err), "");
}

TEST(NonBlockingStdoutWriter, CleanupErrorIsReportedAfterTheDescriptorWasClosed) {
    std::string fdLine;
    bool fdWasOpenAtLine = true;
    ProbeRun run = runProbe({"force-cleanup-error", "5", "open", "close", "wait-stdin"}, [&](Child& child, ProbeRun& r) {
        ASSERT_TRUE(readUntil(child.stderrFd, r.err, 10s, [](const std::string& e) {
            return e.find("STREAM_ERROR stdout cleanup errno=5\n") != std::string::npos;
        })) << r.err;
        // The probe is still alive, waiting for end of input: its descriptor table shows
        // whether the duplicate is still open now that the line is out.
        const auto at = r.err.find("probe: fd=");
        ASSERT_NE(at, std::string::npos);
        const int fd = std::stoi(r.err.substr(at + 10));
        ASSERT_GE(fd, 3) << "the duplicate was not found";
        const std::string path = "/proc/" + std::to_string(child.pid) + "/fd/" + std::to_string(fd);
        fdWasOpenAtLine = ::access(path.c_str(), F_OK) == 0;
    });
    expectCleanExit(run);
    EXPECT_FALSE(fdWasOpenAtLine);
    EXPECT_EQ(statusLines(run.err), "STREAM_ERROR stdout cleanup errno=5\n");
}

TEST(NonBlockingStdoutWriter, DescriptorOneIsNonBlockingAfterConstruction) {
    ProbeRun run = runProbe({"flags", "open", "flags"}, [](Child&, ProbeRun&) {});
    expectCleanExit(run);
    const auto first = run.err.find("probe: stdout-nonblock=");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(run.err.substr(first, 30), "probe: stdout-nonblock=0 dup-n") << "precondition";
    EXPECT_NE(run.err.find("probe: stdout-nonblock=1 dup-nonblock=1"), std::string::npos) << run.err;
}

TEST(NonBlockingStdoutWriter, BacklogBeyondTheBoundDropsWholeBuffers) {
    // A bound of 64 KiB and a pipe that holds 64 KiB: of 100 buffers of 4 KiB
    // written while nobody reads, at most about 32 can be kept. After the
    // reader has drained the pipe, later buffers go through again.
    constexpr std::size_t kSize = 4096;
    ProbeRun run = runProbe({"open-bound", "65536", "write", "100", "4096", "mark", "stalled", "wait-stdin", "sleep",
                             "300", "write", "2", "4096", "sleep", "300"},
                            [](Child& child, ProbeRun& r) {
                                // Nobody reads until all 100 writes have been made.
                                readUntil(child.stderrFd, r.err, 10s, [](const std::string& e) {
                                    return e.find("probe: mark stalled") != std::string::npos;
                                });
                            });
    expectCleanExit(run);
    ASSERT_EQ(run.out.size() % kSize, 0u) << "a buffer was cut";
    // Each buffer holds 1024 consecutive counters; the kept ones come in order.
    std::vector<std::uint32_t> kept;
    for (std::size_t at = 0; at < run.out.size(); at += kSize) {
        const std::string buffer = run.out.substr(at, kSize);
        std::uint32_t first = 0;
        for (int k = 0; k < 4; ++k) {
            first |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[k])) << (8 * k);
        }
        ASSERT_EQ(first % 1024, 0u);
        for (std::size_t i = 0; i < kSize; i += 4) {
            std::uint32_t value = 0;
            for (int k = 0; k < 4; ++k) {
                value |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[i + k])) << (8 * k);
            }
            ASSERT_EQ(value, first + i / 4);
        }
        kept.push_back(first / 1024);
    }
    ASSERT_GE(kept.size(), 18u);
    EXPECT_LE(kept.size(), 36u);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(kept[i], i) << "the first buffers fit under the bound";
    }
    for (std::size_t i = 1; i < kept.size(); ++i) {
        EXPECT_LT(kept[i - 1], kept[i]);
    }
    EXPECT_EQ(kept[kept.size() - 2], 100u);
    EXPECT_EQ(kept.back(), 101u);
    EXPECT_EQ(statusLines(run.err), "");
}

}  // namespace
}  // namespace tembril::test
