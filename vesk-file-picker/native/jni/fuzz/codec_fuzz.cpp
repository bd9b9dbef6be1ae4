// Checks the modified UTF-8 codec against an independent oracle: ICU for
// UTF-8 validation, U+FFFD substitution and UTF-16 <-> UTF-8, plus a plain
// code-unit-by-code-unit reference for modified UTF-8.
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/jni/mutf8.hpp"

namespace {

using namespace vesk::jni;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "codec mismatch: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// ICU: UTF-8 to UTF-16, with U+FFFD for ill-formed parts when `lossy`.
std::optional<std::u16string> icu_from_utf8(std::string_view s, bool lossy) {
  std::u16string out(s.size() + 1, u'\0');
  int32_t len = 0;
  UErrorCode e = U_ZERO_ERROR;
  if (lossy) {
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len, s.data(),
                         static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &e);
  } else {
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len, s.data(),
                  static_cast<int32_t>(s.size()), &e);
  }
  if (U_FAILURE(e)) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// ICU: UTF-16 to UTF-8; fails on unpaired surrogates unless `lossy`.
std::optional<std::string> icu_to_utf8(std::u16string_view s, bool lossy) {
  std::string out(s.size() * 3 + 1, '\0');
  int32_t len = 0;
  UErrorCode e = U_ZERO_ERROR;
  if (lossy) {
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len,
                       reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &e);
  } else {
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, reinterpret_cast<const UChar*>(s.data()),
                static_cast<int32_t>(s.size()), &e);
  }
  if (U_FAILURE(e)) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// Modified UTF-8 read one UTF-16 unit per sequence: shortest forms only,
// except C0 80 for U+0000; no raw 00 byte and no four-byte forms.
std::optional<std::u16string> reference_units(std::string_view s) {
  std::u16string units;
  std::size_t i = 0;
  auto cont = [&](std::size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    const unsigned c = static_cast<unsigned char>(s[i]);
    unsigned unit;
    if (c == 0) {
      return std::nullopt;
    } else if (c < 0x80) {
      unit = c;
      i += 1;
    } else if ((c & 0xE0) == 0xC0) {
      if (!cont(i + 1)) return std::nullopt;
      unit = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      if (unit != 0 && unit < 0x80) return std::nullopt;
      i += 2;
    } else if ((c & 0xF0) == 0xE0) {
      if (!cont(i + 1) || !cont(i + 2)) return std::nullopt;
      unit = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
             (static_cast<unsigned char>(s[i + 2]) & 0x3F);
      if (unit < 0x800) return std::nullopt;
      i += 3;
    } else {
      return std::nullopt;
    }
    units.push_back(static_cast<char16_t>(unit));
  }
  return units;
}

// UTF-16 units written one by one in modified UTF-8.
std::string reference_encode(std::u16string_view units) {
  std::string out;
  for (char16_t u16 : units) {
    const unsigned u = u16;
    if (u == 0) {
      out += "\xC0\x80";
    } else if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // Validation.
  const bool valid = icu_from_utf8(in, false).has_value();
  check(is_valid_utf8(in) == valid, "is_valid_utf8");

  // Lossy reading: one U+FFFD per maximal ill-formed subpart.
  const auto lossy_units = icu_from_utf8(in, true);
  check(lossy_units.has_value(), "ICU lossy conversion failed");
  const auto expected_lossy = icu_to_utf8(*lossy_units, false);
  check(expected_lossy.has_value(), "ICU lossy output not convertible");
  const std::string lossy = utf8_lossy(in);
  check(lossy == *expected_lossy, "utf8_lossy");

  // Strict modified UTF-8.
  std::optional<std::string> expected_decoded;
  if (const auto units = reference_units(in)) expected_decoded = icu_to_utf8(*units, false);
  check(decode_modified_utf8(in) == expected_decoded, "decode_modified_utf8");
  if (expected_decoded) check(utf8_to_modified_utf8(*expected_decoded) == in, "modified UTF-8 round trip");

  // The whole reading of the virtual machine's bytes.
  const std::string read = modified_utf8_to_utf8(in);
  const std::string& expected_read = valid ? std::string(in) : expected_decoded ? *expected_decoded : lossy;
  check(read == expected_read, "modified_utf8_to_utf8");
  std::string reused = "some earlier contents";
  modified_utf8_to_utf8(in, reused);
  check(reused == read, "modified_utf8_to_utf8 into a reused buffer");

  // Writing modified UTF-8: the lossy reading, unit by unit.
  const std::string written = utf8_to_modified_utf8(in);
  check(written == reference_encode(*lossy_units), "utf8_to_modified_utf8");
  check(modified_utf8_to_utf8(written) == lossy, "written text reads back");

  // UTF-16 paths: unpaired surrogates become U+FFFD.
  std::u16string wide(size / 2, u'\0');
  for (std::size_t k = 0; k < wide.size(); ++k)
    wide[k] = static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8));
  const auto wide_utf8 = icu_to_utf8(wide, true);
  check(wide_utf8.has_value(), "ICU UTF-16 conversion failed");
  const auto wide_units = icu_from_utf8(*wide_utf8, false);
  check(wide_units.has_value(), "ICU UTF-16 round trip failed");
  check(utf16_to_modified_utf8(wide) == reference_encode(*wide_units), "utf16_to_modified_utf8");
  return 0;
}
