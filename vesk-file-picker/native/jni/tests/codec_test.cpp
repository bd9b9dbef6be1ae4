// The modified UTF-8 codec, case by case.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "vesk/jni/mutf8.hpp"

namespace vesk::jni {
namespace {

using namespace std::string_literals;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Each row ties the virtual machine's bytes to the UTF-8 they read as, and to that UTF-8 written
// back; back differs from jvm where four-byte forms or ill-formed parts were met.
struct CodecCase {
  const char* name;
  std::string jvm;       // bytes the virtual machine hands out
  std::string utf8;      // what they read as
  std::string back;      // utf8 written back as modified UTF-8
};

// Lets gtest show a failing row by its name rather than by its raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Once the modified reading fails, all of the input after the valid prefix is read lossily: in
// unpaired_high_with_nul_and_pair, ED A0 BD is followed by 'a' and not by a low surrogate, so the
// later C0 80 gives two U+FFFD and the valid pair gives six. A raw 00 in the valid prefix also
// skips modified decoding, so in raw_nul_then_modified_nul the C0 80 becomes two U+FFFD.
const CodecCase kCases[] = {
    {"empty", "", "", ""},
    {"ascii", "abc", "abc", "abc"},
    {"two_byte", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
    {"cjk", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"nul_between_letters", "a\xC0\x80" "b", "a\0b"s, "a\xC0\x80" "b"},
    {"surrogate_pair", "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},
    {"highest_pair", "\xED\xAF\xBF\xED\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"},
    {"four_byte_utf8_is_copied", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},
    {"decoding_after_valid_prefix", "\xC3\xA9\xC0\x80\xE4\xB8\xAD", "\xC3\xA9\0\xE4\xB8\xAD"s,
     "\xC3\xA9\xC0\x80\xE4\xB8\xAD"},
    {"decoding_after_long_ascii", times("x", 40) + "\xC0\x80" + times("y", 40),
     times("x", 40) + "\0"s + times("y", 40), times("x", 40) + "\xC0\x80" + times("y", 40)},
    {"unpaired_high_before_a", "\xED\xA0\xBD" "a", R + R + R + "a", R + R + R + "a"},
    {"unpaired_high_with_nul_and_pair", "\xED\xA0\xBD" "a\xC0\x80\xED\xA0\xBD\xED\xB8\x80",
     R + R + R + "a" + times(R, 2) + times(R, 6), R + R + R + "a" + times(R, 8)},
    {"lone_low", "\xED\xB0\x80", times(R, 3), times(R, 3)},
    {"high_then_no_low", "\xED\xA0\x80\xE4\xB8\xAD", times(R, 3) + "\xE4\xB8\xAD", times(R, 3) + "\xE4\xB8\xAD"},
    {"four_byte_utf8_with_modified_nul", "\xF0\x9F\x98\x80\xC0\x80", "\xF0\x9F\x98\x80" + R + R,
     "\xED\xA0\xBD\xED\xB8\x80" + R + R},
    {"c0_without_80", "\xC0\x81", R + R, R + R},
    {"c1", "\xC1\xBF", R + R, R + R},
    {"overlong_three_byte", "\xE0\x80\x80", times(R, 3), times(R, 3)},
    {"truncated_three_byte_at_end", "\xE4\xB8", R, R},
    {"truncated_three_byte_before_letter", "\xE4\xB8" "a", R + "a", R + "a"},
    {"truncated_four_byte", "\xF0\x9F\x98", R, R},
    {"above_max", "\xF4\x90\x80\x80", times(R, 4), times(R, 4)},
    {"stray_continuation", "a\x80" "b", "a" + R + "b", "a" + R + "b"},
    {"ff", "\xFF", R, R},
    {"invalid_after_long_ascii", times("z", 70) + "\xFF", times("z", 70) + R, times("z", 70) + R},
    {"raw_nul_is_valid_utf8", "a\0b"s, "a\0b"s, "a\xC0\x80" "b"},
    {"raw_nul_then_modified_nul", "a\0b\xC0\x80"s, "a\0b"s + R + R, "a\xC0\x80" "b" + R + R},
};

class CodecTable : public ::testing::TestWithParam<CodecCase> {};

// Checks the reading, that every reading is well-formed UTF-8, and the write-back of the read
// text.
TEST_P(CodecTable, ReadsAndWritesBack) {
  const CodecCase& c = GetParam();
  EXPECT_EQ(modified_utf8_to_utf8(c.jvm), c.utf8);
  EXPECT_TRUE(is_valid_utf8(modified_utf8_to_utf8(c.jvm)));
  EXPECT_EQ(utf8_to_modified_utf8(c.utf8), c.back);
  // A reused output buffer gives the same answer.
  std::string out = "leftover bytes that must not survive";
  modified_utf8_to_utf8(c.jvm, out);
  EXPECT_EQ(out, c.utf8);
  // This call takes the jvm bytes, not the read text, into a buffer that still holds the last
  // answer, so only agreement with a fresh call is checked.
  utf8_to_modified_utf8(c.jvm, out);
  EXPECT_EQ(out, utf8_to_modified_utf8(c.jvm));
}

// Each row's name becomes its parameter name, so names must stay unique and be made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CodecTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Codec, Utf16WithUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_modified_utf8(u"a\u00E9\u4E2D"), "a\xC3\xA9\xE4\xB8\xAD");
  // A pair is written as two three-byte units, the same bytes as in the surrogate_pair row.
  EXPECT_EQ(utf16_to_modified_utf8(u"\U0001F600"), "\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(utf16_to_modified_utf8(std::u16string(u"a\0b", 3)), "a\xC0\x80" "b");
  // D83D before 'a' is an unpaired high, both DE00 are lone lows, and the last D83D has nothing
  // after it, so these four units each become U+FFFD.
  const char16_t lone[] = {0xD83D, u'a', 0xDE00, 0xDE00, 0xD83D};
  EXPECT_EQ(utf16_to_modified_utf8(std::u16string_view(lone, 5)), R + "a" + R + R + R);
}

}  // namespace
}  // namespace vesk::jni
