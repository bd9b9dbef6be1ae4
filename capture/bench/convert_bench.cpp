// Benchmark (run by hand): CPU time of the conversion path per second of
// audio — the sample-buffer callback, the converter and the writer into a pipe
// that a reader drains — on 48 kHz float mono input in 10 ms buffers, beside
// sox converting the same samples to 16-bit 44.1 kHz mono.
//
//   tembril_bench_convert [seconds [paced]]   (default 60, all buffers at once)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_stream_delegate.hpp"
#include "capture_holder.hpp"
#include "non_blocking_stdout_writer.hpp"
#include "platform/dispatch.hpp"
#include "standin_control.hpp"

namespace {

// Returns the CPU time, user plus system, that the calling thread has used, in seconds.
// Subtracting two readings taken on the same thread gives the CPU that thread spent between them.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Returns the CPU time, user plus system, of every thread in the process, in seconds. The
// microsecond fields are scaled by 1e-6, so 1 s plus 400000 us gives 1.4.
double processCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
    // Sets the seconds of audio to simulate. Each second is 100 buffers of 10 ms, so the default
    // of 60 gives 6000 buffers.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    // Only the exact word "paced" selects paced mode; any other second argument keeps the
    // all-at-once mode.
    const bool paced = argc > 2 && std::string(argv[2]) == "paced";
    const int buffers = seconds * 100;

    // Music-like input: a few tones and a little noise, at 48 kHz, 480 frames a buffer.
    std::vector<std::vector<float>> input(static_cast<std::size_t>(buffers));
    // The fixed seed makes the noise, and so the whole input, identical on every run.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (int b = 0; b < buffers; ++b) {
        auto& s = input[static_cast<std::size_t>(b)];
        s.resize(480);
        for (int i = 0; i < 480; ++i) {
            // Time is counted from the first sample of the whole stream, not of the current
            // buffer, so each tone continues smoothly across buffer boundaries. For example,
            // buffer 2, sample 0 falls at 960 / 48000 = 0.02 s.
            const double t = (b * 480 + i) / 48000.0;
            // The three tone amplitudes add up to 0.6, so with noise of standard deviation 0.02
            // the samples stay well inside [-1, 1].
            s[static_cast<std::size_t>(i)] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                                                0.2 * std::sin(2 * std::numbers::pi * 1234.5 * t) +
                                                                0.1 * std::sin(2 * std::numbers::pi * 7000 * t)) +
                                             noise(rng);
        }
    }
    // Every sample buffer is built here, before the CPU baselines are taken, so building them is
    // not part of any measured figure.
    std::vector<std::shared_ptr<tembril::platform::SampleBuffer>> sampleBuffers;
    sampleBuffers.reserve(input.size());
    for (const auto& s : input) {
        // Only the samples are filled in; every other field of the spec keeps its default.
        tembril::standin::SampleBufferSpec spec;
        spec.samples = s;
        sampleBuffers.push_back(tembril::standin::makeSampleBuffer(std::move(spec)));
    }

    // The writer's standard output is a pipe that a thread drains.
    int fds[2];
    // Without a pipe the writer has no output to drain, so the benchmark exits with status 1.
    if (::pipe(fds) != 0) {
        return 1;
    }
    // Standard output points at the pipe's write end only while the writer is constructed, and is
    // then restored. That is why the printf report at the end reaches the original standard
    // output.
    const int savedOut = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    auto writer = std::make_shared<tembril::NonBlockingStdoutWriter>();
    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedOut);
    ::close(fds[1]);
    // Counts the bytes the reader has drained. The main thread polls this count to know when all
    // output has arrived.
    std::atomic<std::uint64_t> received{0};
    std::atomic<double> readerCpu{0};
    // The reader drains the pipe in 64 KiB reads. It stops when read returns 0, meaning no write
    // end remains open, or when read fails. This process's own copy of the write end, fds[1], is
    // already closed at this point.
    std::thread reader([&] {
        std::vector<char> buf(1 << 16);
        for (;;) {
            const ssize_t n = ::read(fds[0], buf.data(), buf.size());
            if (n <= 0) {
                break;
            }
            received += static_cast<std::uint64_t>(n);
            // The reader's CPU time is refreshed after every read, so it stays current while the
            // main thread is still measuring.
            readerCpu = threadCpuSeconds();
        }
        readerCpu = threadCpuSeconds();
    });

    // The delegate is given the writer and the holder; each buffer below is passed to its
    // streamDidOutputSampleBuffer.
    auto holder = std::make_shared<tembril::CaptureHolder>();
    auto delegate = tembril::AudioStreamDelegate::make(writer, holder);

    // The buffers arrive on the serial audio queue, as from the capture: all
    // at once, or paced at real time.
    auto audioQueue = tembril::platform::makeSerialQueue("com.brivel.pendra.tbr.audio",
                                                         tembril::platform::QoS::UserInteractive);
    // Written on the audio queue's thread and read by the main thread once the feeding has
    // finished.
    std::atomic<double> callbackCpu{0};
    // Both baselines are taken right before feeding starts, so generating the input is left out of
    // the process and main-thread figures.
    const double process0 = processCpuSeconds();
    const double main0 = threadCpuSeconds();
    if (!paced) {
        auto finished = tembril::platform::makeSemaphore(0);
        // All-at-once mode: a single block on the audio queue calls the delegate for every buffer
        // back to back. The callback CPU is therefore one thread-time difference around the whole
        // loop.
        tembril::platform::async(audioQueue, [&] {
            const double t0 = threadCpuSeconds();
            for (const auto& b : sampleBuffers) {
                delegate->streamDidOutputSampleBuffer(*b, tembril::platform::OutputType::Audio);
            }
            callbackCpu = threadCpuSeconds() - t0;
            tembril::platform::semaphoreSignal(finished);
        });
        // Blocks until the block above signals, so callbackCpu has been written before the main
        // thread goes on.
        tembril::platform::semaphoreWaitForever(finished);
    } else {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < sampleBuffers.size(); ++i) {
            // Sleeps until an absolute deadline of start + 10 ms × i, so late wake-ups do not pile
            // up. For example, buffer 250 is queued at 2.5 s.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * i));
            // The index is captured by value because the loop moves on before the block runs.
            tembril::platform::async(audioQueue, [&, i] {
                const double t0 = threadCpuSeconds();
                delegate->streamDidOutputSampleBuffer(*sampleBuffers[i], tembril::platform::OutputType::Audio);
                // Each block adds its own thread-time difference. The queue is serial, so no two
                // of these read-add-store steps run at the same time.
                callbackCpu = callbackCpu + (threadCpuSeconds() - t0);
            });
        }
    }
    // The number of bytes the reader must see is two per frame that the delegate reports.
    const std::uint64_t expected = static_cast<std::uint64_t>(delegate->getFrameCount()) * 2;
    // Polls every 1 ms until the reader has drained that many bytes, so the writes through the
    // pipe fall inside the measured interval.
    while (received.load() < expected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The process and main-thread CPU are read together, before the writer is closed and the
    // reader is joined.
    const double processCpu = processCpuSeconds() - process0;
    const double mainCpu = threadCpuSeconds() - main0;
    // Closes the writer before joining, because the reader only leaves its loop when read returns
    // 0 or fails.
    writer->close();
    reader.join();
    ::close(fds[0]);
    // The main thread only feeds the queue (and sleeps when paced); the reader
    // stands for the host. Neither is part of the path.
    const double pathCpu = processCpu - readerCpu.load() - mainCpu;

    // sox on the same samples.
    const std::string in = "/tmp/tembril-bench-in.f32";
    // sox reads the same samples, written as raw native-endian 32-bit floats with the buffers in
    // order.
    const std::string out = "/tmp/tembril-bench-out.s16";
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        for (const auto& s : input) {
            std::fwrite(s.data(), sizeof(float), s.size(), f);
        }
        std::fclose(f);
    }
    // A value of -1 means sox did not run or did not exit with 0; the report checks for it.
    double soxCpu = -1;
    // The child execs sox by searching PATH. If exec fails, the child exits with 127.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("sox", "sox", "-t", "raw", "-r", "48000", "-e", "floating-point", "-b", "32", "-c", "1", in.c_str(),
                 "-t", "raw", "-r", "44100", "-e", "signed-integer", "-b", "16", "-c", "1", out.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage ru{};
    // wait4 returns the child's own resource usage, so sox's CPU is measured apart from this
    // process. It is used only when sox exits normally with status 0.
    if (pid > 0 && ::wait4(pid, &status, 0, &ru) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        soxCpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    }
    // The temporary files are removed whether sox ran or not.
    std::remove(in.c_str());
    std::remove(out.c_str());

    // The output frame count is read again here, after the writer has been closed and drained.
    std::printf("audio: %d s in %d buffers of 10 ms (48 kHz float mono, %s); output %llu frames\n", seconds, buffers,
                paced ? "paced at real time" : "all at once",
                static_cast<unsigned long long>(delegate->getFrameCount()));
    // Each CPU figure is divided by the seconds of audio. For example, 0.12 s of callback CPU over
    // 60 s prints 2.000 ms per second.
    std::printf("callback thread CPU:            %.3f ms per second of audio\n", callbackCpu.load() * 1000 / seconds);
    std::printf("whole path CPU (w/o reader):    %.3f ms per second of audio\n", pathCpu * 1000 / seconds);
    // sox's figure is printed only when its CPU time was collected.
    if (soxCpu >= 0) {
        std::printf("sox CPU (process, same input):  %.3f ms per second of audio\n", soxCpu * 1000 / seconds);
    } else {
        std::printf("sox: not run (missing?)\n");
    }
    return 0;
}
