// The share items of the macOS build, from the Java arguments (through the
// JNI entry point and a fake JNIEnv) to the picker's initWithItems:.
#include "jni_exports.hpp"
#include "share_fixture.hpp"

#include <fake_jni_env.hpp>

#include <optional>
#include <vector>

namespace vesk::share::testing {
namespace {

using jni::testing::FakeJni;
using standin::Item;

struct ItemsCase {
    const char* name;
    std::optional<std::string> text; // modified UTF-8 as the virtual machine hands it out
    std::optional<std::string> url;
    std::optional<std::vector<std::optional<std::string>>> paths;
    std::vector<Item> expected;
};

void PrintTo(const ItemsCase& c, std::ostream* os) {
    *os << c.name;
}


class ShareItemsTest : public StandinTest, public ::testing::WithParamInterface<ItemsCase> {};

TEST_P(ShareItemsTest, ItemsInOrder) {
    const ItemsCase& c = GetParam();
    TestWindow window;
    standin::set_key_window(window.window);
    standin::set_picker_answer(standin::PickerAnswer::dismiss);

    FakeJni jni;
    jstring text = c.text ? jni.string(*c.text) : nullptr;
    jstring url = c.url ? jni.string(*c.url) : nullptr;
    jobjectArray paths = nullptr;
    if (c.paths) {
        std::vector<jobject> elements;
        for (const auto& p : *c.paths) {
            elements.push_back(p ? jni.string(*p) : nullptr);
        }
        paths = jni.array(elements);
    }
    auto result = std::async(std::launch::async, [&] {
        return Java_com_tarnovel_vesk_share_platform_NativeShareBridge_showShareSheet(jni.env(), nullptr, text,
                                                                                     url, paths, 0);
    });
    present();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 1);

    const auto pickers = standin::pickers();
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(pickers[0].items, c.expected);

    // Every string, URL, array and picker has been given back: the
    // autoreleased URLs by the call's own pool.
    EXPECT_EQ(standin::unpooled_autoreleased(), 0u);
    for (const char* cls : {"NSString", "NSURL", "NSArray", "NSSharingServicePicker"}) {
        EXPECT_EQ(standin::live_objects(cls), 0u) << cls;
    }
}

const std::string emoji_mutf8 = "\xED\xA0\xBD\xED\xB8\x80"; // U+1F600 as a surrogate pair

INSTANTIATE_TEST_SUITE_P(
    Arguments, ShareItemsTest,
    ::testing::Values(
        ItemsCase{"TextUrlAndTwoPaths", "hello", "https://example.org/a?b=c",
                  std::vector<std::optional<std::string>>{"/tmp/a.txt", "/tmp/b.png"},
                  {{"string", "hello"}, {"url", "https://example.org/a?b=c"}, {"file", "/tmp/a.txt"},
                   {"file", "/tmp/b.png"}}},
        ItemsCase{"EmptyTextAlone", "", std::nullopt, std::nullopt, {{"string", ""}}},
        ItemsCase{"RejectedUrlGivesNoItem", "t", "not a url", std::nullopt, {{"string", "t"}}},
        ItemsCase{"NullPathBetweenTwo", std::nullopt, std::nullopt,
                  std::vector<std::optional<std::string>>{"/a", std::nullopt, "/b"},
                  {{"file", "/a"}, {"file", "/b"}}},
        ItemsCase{"EmptyPathIsLeftOutOthersAreNotChecked", std::nullopt, std::nullopt,
                  std::vector<std::optional<std::string>>{"", "relative/x", ""},
                  {{"file", "relative/x"}}},
        ItemsCase{"TextBytesKeepZeroAndSupplementaryCharacters", "a\xC0\x80" "b" + emoji_mutf8, std::nullopt,
                  std::nullopt, {{"string", std::string("a\0b\xF0\x9F\x98\x80", 7)}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vesk::share::testing
