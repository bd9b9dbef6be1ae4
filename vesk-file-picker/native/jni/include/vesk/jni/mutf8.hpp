// Conversions between UTF-8, the virtual machine's modified UTF-8 and UTF-16.
// Pure functions without JNI, so that fuzzers and benchmarks call them directly.
//
// Modified UTF-8 differs from UTF-8 in two ways: U+0000 is written C0 80, and
// a character above U+FFFF is written as its UTF-16 surrogate pair, each unit
// as a three-byte sequence.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::jni {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF). A 00 byte is well-formed.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Strict modified UTF-8 decoding to UTF-8; nullopt when the bytes are not
// modified UTF-8 (a 00 byte, a four-byte form, an unpaired surrogate, ...).
std::optional<std::string> decode_modified_utf8(std::string_view bytes);

// UTF-8 with each maximal ill-formed subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
void utf8_lossy(std::string_view bytes, std::string& out);

// The virtual machine's bytes as UTF-8: copied when they are valid UTF-8 (one
// fused validate-and-copy pass), else decoded as modified UTF-8, else, when
// that fails anywhere, the whole input read lossily as UTF-8.
std::string modified_utf8_to_utf8(std::string_view bytes);
// The same into `out` (replacing its contents; a reused buffer keeps its capacity).
void modified_utf8_to_utf8(std::string_view bytes, std::string& out);

// UTF-8 text as modified UTF-8, without a terminating zero. Input that is not
// well-formed UTF-8 is first read lossily (one U+FFFD per ill-formed subpart).
std::string utf8_to_modified_utf8(std::string_view utf8);
void utf8_to_modified_utf8(std::string_view utf8, std::string& out);

// UTF-16 text as modified UTF-8, each unpaired surrogate replaced by U+FFFD.
std::string utf16_to_modified_utf8(std::u16string_view utf16);

}  // namespace vesk::jni
