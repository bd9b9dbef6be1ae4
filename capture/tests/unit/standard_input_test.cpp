// Reading standard input for the watch: waiting on a non-blocking descriptor
// (also through signals), end of file, and reads that fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "standard_input.hpp"

namespace tembril::test {
namespace {

using namespace std::chrono_literals;

void onSignal(int) {}

// Waits until `done` holds, at most `limit`.
template <class Done>
bool waitFor(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A non-blocking descriptor with nothing to read yet is waited on; a signal
// that interrupts the wait (its handler installed without SA_RESTART) does not
// end it; bytes are returned when they come; end of file gives 0.
TEST(StandardInput, WaitsOnNonBlockingDescriptorUntilBytesAndEndOfFile) {
    struct sigaction action {}, previous{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    const int input = fds[0];
    const int peer = fds[1];

    std::atomic<int> returned{0};
    std::size_t first = 99, second = 99;
    std::thread reader([&] {
        first = readAvailable(input);
        returned = 1;
        second = readAvailable(input);
        returned = 2;
    });

    for (int i = 0; i < 20 && returned == 0; ++i) {
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(returned.load(), 0) << "returned while no input had come";

    ASSERT_EQ(::write(peer, "12345", 5), 5);
    const bool gotBytes = waitFor([&] { return returned >= 1; }, 5000ms);
    ::shutdown(peer, SHUT_WR);  // also releases a reader that is stuck
    const bool gotEnd = waitFor([&] { return returned == 2; }, 5000ms);
    if (!gotEnd) ::close(input);  // a reader still stuck would hang the join
    reader.join();
    EXPECT_TRUE(gotBytes);
    EXPECT_TRUE(gotEnd);
    EXPECT_EQ(first, 5u);
    EXPECT_EQ(second, 0u);

    if (gotEnd) ::close(input);
    ::close(peer);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// A read that fails for another reason than "nothing yet" ends the watch as
// end of file does, at once.
TEST(StandardInput, FailedReadGivesZero) {
    const int directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    EXPECT_EQ(readAvailable(directory), 0u);  // EISDIR
    ::close(directory);
    EXPECT_EQ(readAvailable(-1), 0u);  // EBADF
}

}  // namespace
}  // namespace tembril::test
