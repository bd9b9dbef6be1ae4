// The delegate class is registered once per process, also when the first
// calls arrive together (its own executable: this is the process's first).
#include "share_fixture.hpp"

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace vesk::share::testing {
namespace {

// First in this executable: a call without items returns 2 at once, without
// registering the class or using the main queue.
TEST(ShareWithoutItems, ReturnsTwoAtOnceAndRegistersNothing) {
    standin::install();
    standin::set_main_thread(false); // a Java thread
    std::vector<ShareArguments> cases(4);
    cases[1].file_paths = {};
    cases[2].url = "not a url"; // rejected by URLWithString:
    cases[2].window_handle = 42;
    cases[3].file_paths = {""}; // NSURL takes no empty path
    for (const ShareArguments& arguments : cases) {
        EXPECT_EQ(show_share_sheet(arguments), 2);
    }
    EXPECT_EQ(objc::lookup_class(share_delegate_class_name), Nil);
    EXPECT_EQ(share_delegate_class(), Nil);
    EXPECT_EQ(standin::submitted_main_work(), 0u);
    EXPECT_TRUE(standin::timed_waits().empty());
    EXPECT_EQ(standin::unpooled_autoreleased(), 0u);
    EXPECT_EQ(standin::live_objects("NSString"), 0u);
    EXPECT_EQ(standin::live_objects("NSURL"), 0u);
    EXPECT_EQ(standin::live_objects("NSArray"), 0u);
}

TEST(ShareDelegateRegistration, ConcurrentFirstCallersRegisterOnceAndWaitForIt) {
    standin::install();
    ASSERT_EQ(objc::lookup_class(share_delegate_class_name), Nil);
    constexpr int threads = 8;
    std::barrier start(threads);
    std::atomic<int> complete{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < threads; ++i) {
        callers.emplace_back([&] {
            start.arrive_and_wait();
            Class cls = ensure_share_delegate_class();
            // Whoever returns finds the class registered and complete. (A
            // second registration would have ended the process.)
            Class found = objc::lookup_class(share_delegate_class_name);
            if (cls != Nil && found == cls &&
                class_getInstanceVariable(found, share_delegate_state_ivar) != nullptr &&
                class_respondsToSelector(found, objc::selector(share_delegate_callback_selector))) {
                complete.fetch_add(1);
            }
        });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    EXPECT_EQ(complete.load(), threads);
    EXPECT_EQ(share_delegate_class(), objc::lookup_class(share_delegate_class_name));

    // The class as defined: a subclass of NSObject with one pointer-sized slot.
    Class cls = share_delegate_class();
    EXPECT_EQ(class_getSuperclass(cls), objc::lookup_class("NSObject"));
    Ivar ivar = class_getInstanceVariable(cls, share_delegate_state_ivar);
    EXPECT_STREQ(ivar_getTypeEncoding(ivar), "^v");
    Method m = class_getInstanceMethod(cls, objc::selector(share_delegate_callback_selector));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(method_getTypeEncoding(m), "v@:@@");
}

TEST(ShareDelegateRegistration, LaterCallsDoNotRegisterAgain) {
    standin::install();
    Class first = ensure_share_delegate_class();
    EXPECT_EQ(ensure_share_delegate_class(), first);
    EXPECT_EQ(ensure_share_delegate_class(), first);
}

TEST(ShareDelegateRegistrationDeathTest, ASecondRegistrationIsAnInternalFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    standin::install();
    // Both registrations in the child, so that this process stays unregistered.
    EXPECT_DEATH(
        {
            ensure_share_delegate_class();
            register_share_delegate_class();
        },
        "internal failure: cannot define class VeskShareDelegate");
}

} // namespace
} // namespace vesk::share::testing
