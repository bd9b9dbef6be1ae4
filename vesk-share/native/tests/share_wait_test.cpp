// The wait, the stores and the delegate callback of the macOS share code,
// across threads (also run under ThreadSanitizer).
#include "share_fixture.hpp"

#include "share_sheet.hpp"

#include <vector>

namespace vesk::share::testing {
namespace {

class ShareWaitTest : public StandinTest {};

std::int32_t stored_outcome(ShareState* state) {
    state->lock();
    const std::int32_t value = state->outcome.value_or(-1);
    state->unlock();
    return value;
}

bool same_wait(const timespec& t, std::time_t seconds) {
    return t.tv_sec == seconds && t.tv_nsec == 0;
}

// A delegate instance wired to `state` the way a presentation wires it.
id wired_delegate(ShareState* state) {
    Class cls = ensure_share_delegate_class();
    id delegate = objc::msg<id>(objc::msg<id>(cls, objc::selector("alloc")), objc::selector("init"));
    state->retain();
    Ivar ivar = class_getInstanceVariable(cls, share_delegate_state_ivar);
    *reinterpret_cast<ShareState**>(reinterpret_cast<char*>(delegate) + ivar_getOffset(ivar)) = state;
    return delegate;
}

struct AnswerCase {
    const char* name;
    standin::PickerAnswer answer;
    std::int32_t expected;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}


class ShareAnswerTest : public ShareWaitTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ShareAnswerTest, TheDelegateAnswerIsTheResult) {
    TestWindow window;
    standin::set_picker_answer(GetParam().answer);
    ShareCall call(text_share("hello", window.handle()));
    present();
    EXPECT_EQ(call.result(), GetParam().expected);

    // The shown picker's state stays alive through its delegate, holding the answer.
    const auto pickers = standin::pickers();
    ASSERT_EQ(pickers.size(), 1u);
    ShareState* state = wired_state(pickers[0].delegate);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->reference_count(), 1u);
    EXPECT_EQ(stored_outcome(state), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, ShareAnswerTest,
                         ::testing::Values(AnswerCase{"ServiceChosen", standin::PickerAnswer::choose_service, 0},
                                           AnswerCase{"Dismissed", standin::PickerAnswer::dismiss, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShareWaitTest, AnAnswerAfterThePresentationWakesTheWaitingCall) {
    TestWindow window;
    ShareCall call(text_share("hello", window.handle()));
    present();
    ASSERT_TRUE(standin::wait_for_timed_waits(1, 10s));
    EXPECT_FALSE(call.returned_within(50ms)); // still waiting for the user
    standin::answer(standin::pickers().at(0).delegate, true);
    EXPECT_EQ(call.result(), 0);
    for (const timespec& t : standin::timed_waits()) {
        EXPECT_TRUE(same_wait(t, 300));
    }
}

TEST_F(ShareWaitTest, AWakeUpWithoutAnOutcomeStartsANewFullWait) {
    TestWindow window;
    standin::set_spurious_wakeups(2);
    ShareCall call(text_share("hello", window.handle()));
    ASSERT_TRUE(standin::wait_for_timed_waits(3, 10s)); // two spurious, then a real wait
    EXPECT_FALSE(call.returned_within(20ms));
    present();
    standin::answer(standin::pickers().at(0).delegate, false);
    EXPECT_EQ(call.result(), 1);
    const auto waits = standin::timed_waits();
    ASSERT_EQ(waits.size(), 3u);
    for (const timespec& t : waits) {
        EXPECT_TRUE(same_wait(t, 300)) << t.tv_sec << " s " << t.tv_nsec << " ns";
    }
}

TEST_F(ShareWaitTest, AnOutcomeStoredBeforeTheWaitIsTakenWithoutWaiting) {
    ShareState* state = ShareState::create();
    store_share_outcome(state, ShareOutcome::not_shown);
    EXPECT_EQ(wait_for_share_outcome(*state), 2);
    EXPECT_TRUE(standin::timed_waits().empty());
    state->release();
}

TEST_F(ShareWaitTest, OfTwoCallbacksBeforeTheWaitTakesTheOutcomeTheSecondWins) {
    for (const bool first_choose : {true, false}) {
        SCOPED_TRACE(first_choose ? "choose, then dismiss" : "dismiss, then choose");
        ShareState* state = ShareState::create();
        id delegate = wired_delegate(state);
        standin::answer(delegate, first_choose);
        standin::answer(delegate, !first_choose);
        EXPECT_EQ(wait_for_share_outcome(*state), first_choose ? 1 : 0);
        state->release(); // the delegate's reference stays, as in a presentation
        EXPECT_EQ(state->reference_count(), 1u);
    }
    EXPECT_TRUE(standin::timed_waits().empty());
}

TEST_F(ShareWaitTest, ADelegateThatNoPresentationWiredDoesNothing) {
    Class cls = ensure_share_delegate_class();
    id delegate = objc::msg<id>(objc::msg<id>(cls, objc::selector("alloc")), objc::selector("init"));
    EXPECT_EQ(wired_state(delegate), nullptr);
    standin::answer(delegate, true);
    standin::answer(delegate, false);
    EXPECT_EQ(wired_state(delegate), nullptr);
    objc::msg<void>(delegate, objc::selector("release"));
}

TEST_F(ShareWaitTest, ATimedOutCallReturnsOneAndALaterAnswerIsStoredIntoTheLiveState) {
    TestWindow window;
    standin::set_time_scale(1.0 / 3000); // the 300-second wait lasts 0.1 s
    ShareCall call(text_share("hello", window.handle()));
    ASSERT_TRUE(standin::wait_for_main_work(1, 10s));
    // The main thread is busy until the call has given up.
    EXPECT_EQ(call.result(), 1);
    const auto waits = standin::timed_waits();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_TRUE(same_wait(waits[0], 300));

    // The request, run late, still shows the picker; the answer finds a live state.
    present();
    const auto pickers = standin::pickers();
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_TRUE(pickers[0].shown);
    ShareState* state = wired_state(pickers[0].delegate);
    EXPECT_EQ(state->reference_count(), 1u); // the delegate's
    standin::answer(pickers[0].delegate, true);
    EXPECT_EQ(stored_outcome(state), 0);
}

TEST_F(ShareWaitTest, ATimedOutCallWhosePickerWasShownIgnoresALaterAnswer) {
    TestWindow window;
    standin::set_time_scale(1.0 / 3000);
    ShareCall call(text_share("hello", window.handle()));
    present();
    EXPECT_EQ(call.result(), 1);
    id delegate = standin::pickers().at(0).delegate;
    standin::answer(delegate, false);
    standin::answer(delegate, true);
    EXPECT_EQ(stored_outcome(wired_state(delegate)), 0);
}

TEST_F(ShareWaitTest, ConcurrentCallsEachGetTheirOwnOutcome) {
    TestWindow window;
    constexpr int calls = 4;
    std::vector<std::unique_ptr<ShareCall>> running;
    for (int i = 0; i < calls; ++i) {
        running.push_back(std::make_unique<ShareCall>(text_share("call " + std::to_string(i), window.handle())));
    }
    present(calls);
    const auto pickers = standin::pickers();
    ASSERT_EQ(pickers.size(), static_cast<std::size_t>(calls));
    // Answer in reverse order: even calls choose a service, odd ones dismiss.
    for (int p = calls - 1; p >= 0; --p) {
        const std::string& text = pickers[p].items.at(0).text;
        const int i = std::stoi(text.substr(5));
        standin::answer(pickers[p].delegate, i % 2 == 0);
    }
    for (int i = 0; i < calls; ++i) {
        EXPECT_EQ(running[i]->result(), i % 2 == 0 ? 0 : 1) << "call " << i;
    }
}

TEST_F(ShareWaitTest, NothingToPresentFreesTheStateOnceCallAndPresentationAreDone) {
    // A finish with 2 (here: no key window) in either order of the two holders.
    for (const bool call_first : {true, false}) {
        SCOPED_TRACE(call_first ? "call returns first" : "presentation ends first");
        ShareState* state = ShareState::create();
        state->retain();
        auto* request = new SharePresentRequest{
            objc::msg<id>(objc::msg<id>(objc::lookup_class("NSArray"), objc::selector("alloc")),
                          objc::selector("init")),
            state, 0};
        if (call_first) {
            state->release(); // the call has given up (a time-out)
            EXPECT_EQ(state->reference_count(), 1u);
            present_share_picker_on_main(request); // stores 2, then frees the state
        } else {
            present_share_picker_on_main(request);
            EXPECT_EQ(state->reference_count(), 1u);
            EXPECT_EQ(wait_for_share_outcome(*state), 2);
            state->release(); // frees the state
        }
        EXPECT_EQ(standin::live_objects("NSArray"), 0u);
    }
}

} // namespace
} // namespace vesk::share::testing
