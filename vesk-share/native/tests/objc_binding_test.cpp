// The Objective-C binding layer on GCC's runtime: typed sends with structure
// arguments and results, class lookup, and messages to nil.
#include <vesk/objc/objc.hpp>
#include <vesk/standin/appkit.hpp>

#include <gtest/gtest.h>

namespace {

using namespace vesk;

struct Big {
    double a, b, c, d;
};

TEST(ObjcBinding, StructureResultsAndArgumentsPassThrough) {
    standin::install();
    id window = standin::make_window({100, 50}, {5, 7}, {{10, 20}, {400, 300}});
    id view = standin::content_view(window);

    const auto bounds = objc::msg<Big>(view, objc::selector("bounds"));
    EXPECT_EQ(bounds.a, 10);
    EXPECT_EQ(bounds.b, 20);
    EXPECT_EQ(bounds.c, 400);
    EXPECT_EQ(bounds.d, 300);

    const auto p = objc::msg<standin::Point>(window, objc::selector("convertPointFromScreen:"), standin::Point{101.5, 52});
    EXPECT_EQ(p.x, 1.5);
    EXPECT_EQ(p.y, 2);
    standin::release_window(window);
}

TEST(ObjcBinding, LookupOfAnUnknownClassGivesNil) {
    standin::install();
    EXPECT_NE(objc::lookup_class("NSView"), Nil);
    EXPECT_EQ(objc::lookup_class("NoSuchClassAnywhere"), Nil);
}

TEST(ObjcBinding, AMessageToNilAnswersZero) {
    const SEL sel = objc::selector("bounds");
    EXPECT_EQ(objc::msg<id>(static_cast<id>(nullptr), sel), nullptr);
    const Big big = objc::msg<Big>(static_cast<id>(nullptr), sel);
    EXPECT_EQ(big.a + big.b + big.c + big.d, 0);
    objc::msg<void>(static_cast<id>(nullptr), sel);
}

} // namespace
