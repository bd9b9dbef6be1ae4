// CaptureHolder under concurrent reads and replaces (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_stream_delegate.hpp"
#include "capture_holder.hpp"

namespace tembril::test {
namespace {

// The holder only keeps references; a test object stands for each platform
// object, reached through an aliasing reference of the platform's type.
struct Payload {
    std::uint64_t id;
    std::uint64_t check;  // always ~id: a torn value shows as a mismatch
    std::atomic<int>* live;
    std::vector<std::string>* releaseLog;
    std::mutex* logMutex;
    std::string name;

    Payload(std::uint64_t id, std::atomic<int>* live, std::vector<std::string>* log = nullptr,
            std::mutex* logMutex = nullptr, std::string name = {})
        : id(id), check(~id), live(live), releaseLog(log), logMutex(logMutex), name(std::move(name)) {
        live->fetch_add(1);
    }
    ~Payload() {
        live->fetch_sub(1);
        if (releaseLog != nullptr) {
            std::lock_guard lock(*logMutex);
            releaseLog->push_back(name);
        }
    }
};

template <class T>
std::shared_ptr<T> refTo(std::shared_ptr<Payload> payload) {
    return std::shared_ptr<T>(payload, reinterpret_cast<T*>(payload.get()));
}

const Payload& payloadOf(const void* p) { return *static_cast<const Payload*>(p); }

TEST(CaptureHolder, StartsEmpty) {
    CaptureHolder holder;
    EXPECT_FALSE(holder.stream());
    EXPECT_FALSE(holder.display());
    EXPECT_FALSE(holder.delegate());
    EXPECT_FALSE(holder.audioQueue());
    EXPECT_FALSE(holder.videoQueue());
}

TEST(CaptureHolder, ReadsNeverSeeAHalfWrittenStreamWhileItIsReplaced) {
    std::atomic<int> live{0};
    CaptureHolder holder;
    constexpr std::uint64_t kReplacements = 20000;
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> reads{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            std::uint64_t lastSeen = 0;
            while (!done.load()) {
                platform::StreamRef stream = holder.stream();
                if (stream) {
                    const Payload& p = payloadOf(stream.get());
                    ASSERT_EQ(p.check, ~p.id);
                    ASSERT_GE(p.id, lastSeen) << "a read went back to an older stream";
                    lastSeen = p.id;
                }
                reads.fetch_add(1);
            }
        });
    }
    // Go on replacing until the readers have really overlapped the replaces:
    // on a busy machine they may not have run at all during the first ones.
    constexpr std::uint64_t kMinReads = 1000;
    std::uint64_t last = 0;
    while (last < kReplacements || reads.load() < kMinReads) {
        ++last;
        holder.setStream(refTo<platform::Stream>(std::make_shared<Payload>(last, &live)));
        if (last >= kReplacements) std::this_thread::yield();
    }
    done.store(true);
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_GE(reads.load(), kMinReads);
    // Every replaced stream has been released; only the newest is kept.
    EXPECT_EQ(live.load(), 1);
    EXPECT_EQ(payloadOf(holder.stream().get()).id, last);
}

TEST(CaptureHolder, ReplacedStreamIsReleasedAtTheReplace) {
    std::atomic<int> live{0};
    CaptureHolder holder;
    std::weak_ptr<Payload> first;
    {
        auto p = std::make_shared<Payload>(1, &live);
        first = p;
        holder.setStream(refTo<platform::Stream>(p));
    }
    holder.setStream(refTo<platform::Stream>(std::make_shared<Payload>(2, &live)));
    EXPECT_TRUE(first.expired());
    holder.setStream(refTo<platform::Stream>(std::make_shared<Payload>(3, &live)));
    EXPECT_EQ(live.load(), 1);
}

TEST(CaptureHolder, EachMemberKeepsItsOwnValueAndTheHolderReleasesThemInMemberOrder) {
    std::atomic<int> live{0};
    std::vector<std::string> log;
    std::mutex logMutex;
    auto make = [&](const char* name, std::uint64_t id) {
        return std::make_shared<Payload>(id, &live, &log, &logMutex, name);
    };
    {
        CaptureHolder holder;
        holder.setVideoQueue(refTo<platform::Queue>(make("videoQueue", 5)));
        holder.setAudioQueue(refTo<platform::Queue>(make("audioQueue", 4)));
        holder.setDelegate(refTo<AudioStreamDelegate>(make("delegate", 3)));
        holder.setDisplay(refTo<platform::Display>(make("display", 2)));
        holder.setStream(refTo<platform::Stream>(make("stream", 1)));
        EXPECT_EQ(payloadOf(holder.stream().get()).id, 1u);
        EXPECT_EQ(payloadOf(holder.display().get()).id, 2u);
        EXPECT_EQ(payloadOf(holder.delegate().get()).id, 3u);
        EXPECT_EQ(payloadOf(holder.audioQueue().get()).id, 4u);
        EXPECT_EQ(payloadOf(holder.videoQueue().get()).id, 5u);
        EXPECT_EQ(live.load(), 5);
    }
    EXPECT_EQ(live.load(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"stream", "display", "delegate", "audioQueue", "videoQueue"}));
}

TEST(CaptureHolder, ReadsOfTheOtherMembersDuringStreamReplacesAreStable) {
    // The restart reads display and queues while the stream slot changes.
    std::atomic<int> live{0};
    CaptureHolder holder;
    holder.setDisplay(refTo<platform::Display>(std::make_shared<Payload>(7, &live)));
    holder.setAudioQueue(refTo<platform::Queue>(std::make_shared<Payload>(8, &live)));
    holder.setVideoQueue(refTo<platform::Queue>(std::make_shared<Payload>(9, &live)));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            ASSERT_EQ(payloadOf(holder.display().get()).id, 7u);
            ASSERT_EQ(payloadOf(holder.audioQueue().get()).id, 8u);
            ASSERT_EQ(payloadOf(holder.videoQueue().get()).id, 9u);
        }
    });
    for (std::uint64_t i = 1; i <= 5000; ++i) {
        holder.setStream(refTo<platform::Stream>(std::make_shared<Payload>(100 + i, &live)));
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(live.load(), 4);
}

}  // namespace
}  // namespace tembril::test
