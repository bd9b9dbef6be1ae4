// The audio delegate's sample-buffer callback over the stand-in, with the
// real writer on a pipe of the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio_stream_delegate.hpp"
#include "capture_holder.hpp"
#include "non_blocking_stdout_writer.hpp"
#include "standin_control.hpp"

namespace tembril::test {
namespace {

using namespace std::chrono_literals;
using standin::FormatSpec;
using standin::SampleBufferSpec;

constexpr const char* kFloat48k = "<AVAudioFormat: 1 ch, 48000 Hz, Float32>";
constexpr const char* kOutput = "<AVAudioFormat: 1 ch, 44100 Hz, Int16>";

// A delegate whose writer's standard output is a pipe that a thread of the
// test drains, and whose standard error (the status lines) goes to a file.
class DelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        readFd_ = fds[0];
        const int savedOut = ::dup(STDOUT_FILENO);
        std::fflush(stdout);
        ::dup2(fds[1], STDOUT_FILENO);
        writer_ = std::make_shared<NonBlockingStdoutWriter>();
        ::dup2(savedOut, STDOUT_FILENO);
        ::close(savedOut);
        ::close(fds[1]);
        // Only the writer's duplicate keeps the write end open now; this
        // process's descriptor 1 is left as it was.
        ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) & ~O_NONBLOCK);
        reader_ = std::thread([this] {
            char buf[65536];
            for (;;) {
                const ssize_t n = ::read(readFd_, buf, sizeof buf);
                if (n <= 0) {
                    std::lock_guard lock(mutex_);
                    readerDone_ = true;
                    cv_.notify_all();
                    break;
                }
                std::lock_guard lock(mutex_);
                out_.append(buf, static_cast<std::size_t>(n));
                cv_.notify_all();
            }
        });

        errFile_ = std::tmpfile();
        ASSERT_NE(errFile_, nullptr);

        holder_ = std::make_shared<CaptureHolder>();
        delegate_ = AudioStreamDelegate::make(writer_, holder_);
        convertersBefore_ = standin::convertersMade();
    }

    void TearDown() override {
        // Closing the writer lets go of the pipe's write end; the reader then sees its end.
        writer_->close();
        bool ended;
        {
            std::unique_lock lock(mutex_);
            ended = cv_.wait_for(lock, 5s, [&] { return readerDone_; });
        }
        if (ended) {
            reader_.join();
            ::close(readFd_);
        } else {
            ADD_FAILURE() << "the writer did not let go of standard output";
            reader_.detach();
        }
        std::fclose(errFile_);
    }

    // Standard error goes to the file only while the callback runs, where the
    // status lines are written; reports of the test tools outside it stay visible.
    void captureStderr() {
        std::fflush(stderr);
        savedErr_ = ::dup(STDERR_FILENO);
        ::dup2(::fileno(errFile_), STDERR_FILENO);
    }
    void restoreStderr() {
        std::fflush(stderr);
        ::dup2(savedErr_, STDERR_FILENO);
        ::close(savedErr_);
        savedErr_ = -1;
    }

    std::string statusLines() {
        std::fflush(stderr);
        std::string text;
        std::rewind(errFile_);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, errFile_)) > 0) {
            text.append(buf, n);
        }
        std::fseek(errFile_, 0, SEEK_END);
        return text;
    }

    // Waits until at least `n` bytes have reached the reader.
    std::string waitForBytes(std::size_t n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return out_.size() >= n; });
        return out_;
    }

    // Everything written so far: a marker written after it arrives last.
    std::string bytesSoFar() {
        static const std::string marker = "\x7f" "END-OF-TEST-OUTPUT";
        writer_->write(std::as_bytes(std::span(marker.data(), marker.size())));
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 5s, [&] {
            return out_.size() >= marker.size() && out_.compare(out_.size() - marker.size(), marker.size(), marker) == 0;
        });
        std::string all = out_;
        EXPECT_TRUE(all.size() >= marker.size() && all.ends_with(marker)) << "the marker did not arrive";
        out_.clear();
        return all.substr(0, all.size() - std::min(all.size(), marker.size()));
    }

    void feed(const std::shared_ptr<platform::SampleBuffer>& buffer,
              platform::OutputType type = platform::OutputType::Audio) {
        captureStderr();
        delegate_->streamDidOutputSampleBuffer(*buffer, type);
        restoreStderr();
    }

    std::uint64_t convertersMade() const { return standin::convertersMade() - convertersBefore_; }

    static SampleBufferSpec sine(std::uint32_t frames = 480, double rate = 48000.0) {
        SampleBufferSpec spec;
        spec.format = FormatSpec{};
        spec.format->sampleRate = rate;
        for (std::uint32_t i = 0; i < frames; ++i) {
            spec.samples.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / rate)));
        }
        return spec;
    }

    std::shared_ptr<NonBlockingStdoutWriter> writer_;
    std::shared_ptr<CaptureHolder> holder_;
    std::shared_ptr<AudioStreamDelegate> delegate_;
    std::uint64_t convertersBefore_ = 0;

private:
    int readFd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string out_;
    bool readerDone_ = false;
    std::FILE* errFile_ = nullptr;
    int savedErr_ = -1;
};

// ---- The failure table ------------------------------------------------------------------------

struct FailureRow {
    const char* name;
    SampleBufferSpec spec;
    platform::OutputType type;
    std::string line;          // the status line, or "" for none
    std::uint64_t converters;  // converters made by the buffer
};

std::vector<FailureRow> failureRows() {
    auto good = [] {
        SampleBufferSpec spec;
        spec.format = FormatSpec{};
        spec.samples.assign(480, 0.25f);
        return spec;
    };
    std::vector<FailureRow> rows;
    rows.push_back({"ScreenOutput", good(), platform::OutputType::Screen, "", 0});
    {
        auto s = good();
        s.format.reset();
        rows.push_back({"NoFormatDescription", s, platform::OutputType::Audio,
                        "DEBUG: No format description on audio sample buffer\n", 0});
    }
    {
        auto s = good();
        s.samples.clear();
        rows.push_back({"ZeroSamples", s, platform::OutputType::Audio, "", 0});
    }
    {
        auto s = good();
        s.numSamples = -1;
        rows.push_back({"NegativeSampleCount", s, platform::OutputType::Audio, "", 0});
    }
    {
        auto s = good();
        s.numSamples = std::int64_t{1} << 31;
        rows.push_back({"SampleCountBeyond32Bits", s, platform::OutputType::Audio, "", 0});
    }
    {
        auto s = good();
        s.format->refuseBuffers = true;
        rows.push_back({"InputBufferNotMade", s, platform::OutputType::Audio,
                        std::string("DEBUG: Failed to allocate input PCM buffer (format: ") + kFloat48k + ")\n", 0});
    }
    {
        auto s = good();
        s.copyStatus = -12731;
        rows.push_back({"PcmCopyFails", s, platform::OutputType::Audio,
                        "DEBUG: CMSampleBufferCopyPCMData failed with status -12731\n", 0});
    }
    {
        auto s = good();
        s.format->refuseConverter = true;
        rows.push_back({"ConverterNotMade", s, platform::OutputType::Audio,
                        std::string("DEBUG: Failed to create AVAudioConverter from ") + kFloat48k + " to " + kOutput + "\n",
                        0});
    }
    {
        auto s = good();
        s.format->sampleRate = 0.0;
        rows.push_back({"SampleRateZero", s, platform::OutputType::Audio,
                        std::string("DEBUG: Failed to create AVAudioConverter from <AVAudioFormat: 1 ch, 0 Hz, Float32> to ") +
                            kOutput + "\n",
                        0});
    }
    {
        auto s = good();
        s.refuseOutputBuffer = true;
        rows.push_back({"OutputBufferNotMade", s, platform::OutputType::Audio, "", 1});
    }
    {
        auto s = good();
        s.conversionError = "The operation couldn\u2019t be completed. (stand-in error -50.)";
        rows.push_back({"ConversionError", s, platform::OutputType::Audio,
                        "DEBUG: Audio conversion error: The operation couldn\u2019t be completed. (stand-in error -50.)\n",
                        1});
    }
    {
        auto s = good();
        s.zeroOutput = true;
        rows.push_back({"ZeroOutputFrames", s, platform::OutputType::Audio, "", 1});
    }
    return rows;
}

void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class DelegateFailureTest : public DelegateTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(DelegateFailureTest, DropsTheBufferWithItsLineAndCaptureGoesOn) {
    const FailureRow& row = GetParam();
    feed(standin::makeSampleBuffer(row.spec), row.type);
    EXPECT_EQ(statusLines(), row.line);
    EXPECT_EQ(delegate_->getFrameCount(), 0);
    EXPECT_EQ(bytesSoFar(), "");
    EXPECT_EQ(convertersMade(), row.converters);

    // The next buffer is converted, with the converter chosen for the failed
    // one when there was one.
    for (int i = 0; i < 10; ++i) {
        feed(standin::makeSampleBuffer(sine()));
    }
    EXPECT_EQ(convertersMade(), 1u);
    EXPECT_GT(delegate_->getFrameCount(), 0);
    EXPECT_EQ(bytesSoFar().size(), static_cast<std::size_t>(delegate_->getFrameCount()) * 2);
    EXPECT_EQ(statusLines(), row.line) << "no further line";
}

INSTANTIATE_TEST_SUITE_P(Rows, DelegateFailureTest, ::testing::ValuesIn(failureRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Capacity ---------------------------------------------------------------------------------------

TEST(OutputFrameCapacity, AddsOneFrameAndTruncates) {
    EXPECT_EQ(outputFrameCapacity(512, 44100.0), 513u);
    EXPECT_EQ(outputFrameCapacity(480, 48000.0), 442u);  // 441.0 + 1
    EXPECT_EQ(outputFrameCapacity(1, 96000.0), 1u);      // 1.459375
    EXPECT_EQ(outputFrameCapacity(0, 48000.0), 1u);
    EXPECT_FALSE(outputFrameCapacity(480, 0.0));                 // not finite
    EXPECT_FALSE(outputFrameCapacity(480, -48000.0));            // negative
    EXPECT_FALSE(outputFrameCapacity(4000000000u, 8000.0));      // beyond 2^32 - 1
    EXPECT_FALSE(outputFrameCapacity(480, std::nan("")));
}

// ---- Converter choice ---------------------------------------------------------------------------------

TEST_F(DelegateTest, EqualFormatsInDistinctObjectsShareOneConverter) {
    // Every sample buffer brings its own format object.
    for (int i = 0; i < 5; ++i) {
        feed(standin::makeSampleBuffer(sine()));
    }
    EXPECT_EQ(convertersMade(), 1u);
    EXPECT_EQ(statusLines(), "");
}

TEST_F(DelegateTest, AFormatChangeMakesANewConverter) {
    feed(standin::makeSampleBuffer(sine(480, 48000.0)));
    EXPECT_EQ(convertersMade(), 1u);
    feed(standin::makeSampleBuffer(sine(441, 44100.0)));
    EXPECT_EQ(convertersMade(), 2u);
    feed(standin::makeSampleBuffer(sine(441, 44100.0)));
    EXPECT_EQ(convertersMade(), 2u);
    feed(standin::makeSampleBuffer(sine(480, 48000.0)));
    EXPECT_EQ(convertersMade(), 3u);
    EXPECT_EQ(statusLines(), "");
}

TEST_F(DelegateTest, AFailedConverterCreationIsTriedAgainOnTheNextBuffer) {
    auto refused = sine();
    refused.format->refuseConverter = true;
    const std::string line =
        std::string("DEBUG: Failed to create AVAudioConverter from ") + kFloat48k + " to " + kOutput + "\n";
    feed(standin::makeSampleBuffer(refused));
    feed(standin::makeSampleBuffer(refused));
    EXPECT_EQ(statusLines(), line + line);
    EXPECT_EQ(bytesSoFar(), "");
    EXPECT_EQ(convertersMade(), 0u);
    for (int i = 0; i < 5; ++i) {
        feed(standin::makeSampleBuffer(sine()));
    }
    EXPECT_EQ(convertersMade(), 1u);
    EXPECT_GT(delegate_->getFrameCount(), 0);
    EXPECT_EQ(statusLines(), line + line);
}

// ---- Output ---------------------------------------------------------------------------------------------

TEST_F(DelegateTest, NOutputFramesWriteTwoNBytesAndAddNToTheCount) {
    std::int64_t total = 0;
    for (int i = 0; i < 20; ++i) {
        const std::int64_t before = delegate_->getFrameCount();
        feed(standin::makeSampleBuffer(sine()));
        const std::int64_t n = delegate_->getFrameCount() - before;
        EXPECT_EQ(bytesSoFar().size(), static_cast<std::size_t>(2 * n)) << "buffer " << i;
        total += n;
    }
    EXPECT_GT(total, 20 * 441 - 1000);  // less the converter's delay
    EXPECT_LE(total, 20 * 441);
    EXPECT_EQ(delegate_->getFrameCount(), total);
}

TEST_F(DelegateTest, TheInputBlockHandsTheBufferOverOnceThenHasNoDataNow) {
    auto spec = sine();
    spec.extraInputRequests = 3;  // the converter keeps asking
    feed(standin::makeSampleBuffer(spec));
    const auto requests = standin::lastConversionInputs();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].status, platform::ConverterInputStatus::HaveData);
    EXPECT_EQ(requests[0].frames, 480u);
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].status, platform::ConverterInputStatus::NoDataNow) << i;
        EXPECT_EQ(requests[i].frames, 0u);
    }
}

TEST_F(DelegateTest, A1kHzSineAt48kHzFloatBecomesA1kHz16BitToneAt44100Hz) {
    standin::SineSource source(1000.0, 0.5);
    for (int i = 0; i < 100; ++i) {  // one second in 10 ms buffers
        feed(source.next());
    }
    const std::string bytes = bytesSoFar();
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(delegate_->getFrameCount()) * 2);
    std::vector<double> samples;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[i]);
        const auto hi = static_cast<unsigned char>(bytes[i + 1]);
        samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))));
    }
    // About one second at 44.1 kHz, less the converter's delay.
    ASSERT_GT(samples.size(), 44100u - 2000u);
    ASSERT_LE(samples.size(), 44100u);

    // Skip the start-up; measure over whole periods of what follows.
    const std::vector<double> tone(samples.begin() + 2000, samples.end());
    double sumSquares = 0;
    int upCrossings = 0;
    std::size_t firstCross = 0, lastCross = 0;
    for (std::size_t i = 0; i < tone.size(); ++i) {
        sumSquares += tone[i] * tone[i];
        if (i > 0 && tone[i - 1] < 0 && tone[i] >= 0) {
            // Crossing position by linear interpolation, in samples.
            if (upCrossings == 0) {
                firstCross = i;
            }
            lastCross = i;
            ++upCrossings;
        }
    }
    const double periods = upCrossings - 1;
    const double frequency = periods * 44100.0 / static_cast<double>(lastCross - firstCross);
    EXPECT_NEAR(frequency, 1000.0, 2.0);
    const double rms = std::sqrt(sumSquares / static_cast<double>(tone.size()));
    const double expected = 0.5 * 32767.0 / std::sqrt(2.0);
    EXPECT_NEAR(rms, expected, expected * 0.01);
    // Goertzel: nearly all energy lies at 1 kHz.
    const double w = 2 * std::numbers::pi * 1000.0 / 44100.0;
    double s1 = 0, s2 = 0;
    for (double x : tone) {
        const double s0 = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = (s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / (tone.size() * tone.size() / 4.0);
    EXPECT_NEAR(std::sqrt(power), 0.5 * 32767.0, 0.5 * 32767.0 * 0.01);
    EXPECT_EQ(statusLines(), "");
}

TEST_F(DelegateTest, FrameCountStartsAtZero) { EXPECT_EQ(delegate_->getFrameCount(), 0); }

}  // namespace
}  // namespace tembril::test
