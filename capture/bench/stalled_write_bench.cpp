// Benchmark (run by hand): NonBlockingStdoutWriter::write with a reader that
// has stopped reading (the pipe is full and nobody reads) for 10 s: call time
// (p50, p99, max) and the memory held.
//
//   tembril_bench_stalled_write [seconds]   (default 10)
//
// Phase 1 writes 10 ms of PCM (882 bytes) every 10 ms, as the capture does.
// Phase 2 writes as fast as it can, far past the backlog bound.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "non_blocking_stdout_writer.hpp"
#include "platform/dispatch.hpp"

namespace {

long minorFaults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

long rssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

void report(const char* name, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
    std::printf("%s: %zu calls, p50 %.2f us, p90 %.2f us, p99 %.2f us, max %.2f us\n", name, us.size(), at(0.5), at(0.9), at(0.99),
                us.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    int fds[2];
    if (::pipe(fds) != 0) {
        return 1;
    }
    // Fill the pipe first: the reader has stopped.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    std::vector<char> fill(65536, 'x');
    while (::write(fds[1], fill.data(), fill.size()) > 0) {
    }
    const int savedOut = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    auto writer = std::make_shared<tembril::NonBlockingStdoutWriter>();
    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedOut);
    ::close(fds[1]);

    std::vector<std::byte> pcm(882, std::byte{1});
    const long rss0 = rssKiB();

    // The writes are made on the serial audio queue, as the audio callback makes them.
    auto audioQueue = tembril::platform::makeSerialQueue("com.brivel.pendra.tbr.audio",
                                                         tembril::platform::QoS::UserInteractive);
    // Wall time of each call, and the thread's CPU time in it (which leaves
    // out time the thread was not running).
    std::vector<double> cpu;
    auto timed = [&](std::vector<double>& into) {
        timespec c0{}, c1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        const auto t0 = std::chrono::steady_clock::now();
        writer->write(pcm);
        const auto t1 = std::chrono::steady_clock::now();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
        into.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        cpu.push_back(static_cast<double>(c1.tv_sec - c0.tv_sec) * 1e6 + static_cast<double>(c1.tv_nsec - c0.tv_nsec) / 1e3);
    };
    std::vector<double> paced;
    const long faults0 = minorFaults();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < seconds * 100; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * i));
        tembril::platform::async(audioQueue, [&] { timed(paced); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long rss1 = rssKiB();
    const long faults1 = minorFaults();
    report("paced, 10 ms of PCM every 10 ms", paced);
    report("  (thread CPU time in the call)", cpu);
    cpu.clear();
    std::printf("  memory held after %d s: RSS +%ld KiB (%d KiB of PCM submitted); %ld page faults in the process\n",
                seconds, rss1 - rss0, seconds * 100 * 882 / 1024, faults1 - faults0);

    std::vector<double> burst;
    const std::size_t bound = tembril::NonBlockingStdoutWriter::kDefaultMaxPendingBytes;
    const std::size_t calls = 3 * bound / pcm.size();
    auto finished = tembril::platform::makeSemaphore(0);
    tembril::platform::async(audioQueue, [&] {
        for (std::size_t i = 0; i < calls; ++i) {
            timed(burst);
        }
        tembril::platform::semaphoreSignal(finished);
    });
    tembril::platform::semaphoreWaitForever(finished);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long rss2 = rssKiB();
    report("burst, 3x the bound", burst);
    report("  (thread CPU time in the call)", cpu);
    std::printf("  memory held: RSS +%ld KiB over start (bound %zu KiB of pending PCM; %zu KiB offered)\n",
                rss2 - rss0, bound / 1024, calls * pcm.size() / 1024);
    std::fflush(stdout);
    ::_exit(0);  // the reader never comes back; do not wait for the channel
}
