#include "vesk/jni/mutf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vesk::jni {
namespace {

using u8 = unsigned char;

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;

inline std::uint64_t load64(const u8* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Every byte of w is in 01..7F. A borrow between bytes starts only at a 00
// byte, whose own high bit is then set.
inline bool all_nonzero_ascii(std::uint64_t w) noexcept {
  return (((w - kLowBits) | w) & kHighBits) == 0;
}

inline bool is_continuation(u8 b) noexcept { return (b & 0xC0) == 0x80; }

// The UTF-8 sequence at s (avail >= 1 bytes): its length when well-formed,
// else minus the length of its maximal ill-formed subpart (at least 1).
inline int utf8_sequence(const u8* s, std::size_t avail) noexcept {
  const u8 c = s[0];
  if (c < 0x80) return 1;
  int need;
  u8 lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    else if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    else if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (static_cast<std::size_t>(k) >= avail) return -k;
    const u8 b = s[k];
    if (b < lo || b > hi) return -k;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

// Copies the longest well-formed UTF-8 prefix of s to d (which has room for
// n bytes) and returns its length; `saw_four_byte` tells whether the prefix
// holds a four-byte sequence. Validation and copy are one pass.
std::size_t copy_valid_prefix(const u8* s, std::size_t n, u8* d, bool& saw_four_byte) noexcept {
  std::size_t i = 0;
  bool four = false;
  while (i < n) {
    while (n - i >= 32) {
      const std::uint64_t a = load64(s + i), b = load64(s + i + 8);
      const std::uint64_t c = load64(s + i + 16), e = load64(s + i + 24);
      if (((a | b | c | e) & kHighBits) != 0) break;
      std::memcpy(d + i, s + i, 32);
      i += 32;
    }
    // Up to the next non-ASCII byte, one at a time.
    const std::size_t stop = std::min(n, i + 32);
    while (i < stop && s[i] < 0x80) {
      d[i] = s[i];
      ++i;
    }
    if (i == stop) continue;
    // A run of multi-byte sequences.
    do {
      const int len = utf8_sequence(s + i, n - i);
      if (len < 0) {
        saw_four_byte = four;
        return i;
      }
      switch (len) {
        case 4:
          four = true;
          d[i + 3] = s[i + 3];
          [[fallthrough]];
        case 3:
          d[i + 2] = s[i + 2];
          [[fallthrough]];
        default:
          d[i + 1] = s[i + 1];
          d[i] = s[i];
      }
      i += static_cast<std::size_t>(len);
    } while (i < n && s[i] >= 0x80);
  }
  saw_four_byte = four;
  return i;
}

// Decodes modified UTF-8 from s[i] on, writing at d[j] on (j <= i; the output
// is never longer than the input). Returns the output end, or nullopt when the
// input is not modified UTF-8.
std::optional<std::size_t> decode_modified_tail(const u8* s, std::size_t n, std::size_t i, u8* d,
                                                std::size_t j) noexcept {
  auto cont = [&](std::size_t k) { return k < n && is_continuation(s[k]); };
  while (i < n) {
    const u8 c = s[i];
    if (c >= 0x01 && c <= 0x7F) {
      d[j++] = c;
      i += 1;
    } else if (c == 0xC0) {
      if (i + 1 >= n || s[i + 1] != 0x80) return std::nullopt;
      d[j++] = 0x00;
      i += 2;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(i + 1)) return std::nullopt;
      d[j++] = c;
      d[j++] = s[i + 1];
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(i + 1) || !cont(i + 2)) return std::nullopt;
      const u8 b1 = s[i + 1];
      if (c == 0xE0 && b1 < 0xA0) return std::nullopt;
      if (c == 0xED && b1 >= 0xA0) {
        // A surrogate: only a high one directly followed by a low one.
        if (b1 > 0xAF) return std::nullopt;
        if (i + 5 >= n) return std::nullopt;
        if (s[i + 3] != 0xED || s[i + 4] < 0xB0 || s[i + 4] > 0xBF || !is_continuation(s[i + 5]))
          return std::nullopt;
        const std::uint32_t high = 0xD000u | (std::uint32_t(b1 & 0x3F) << 6) | (s[i + 2] & 0x3Fu);
        const std::uint32_t low = 0xD000u | (std::uint32_t(s[i + 4] & 0x3F) << 6) | (s[i + 5] & 0x3Fu);
        const std::uint32_t cp = 0x10000u + ((high - 0xD800u) << 10) + (low - 0xDC00u);
        d[j++] = static_cast<u8>(0xF0 | (cp >> 18));
        d[j++] = static_cast<u8>(0x80 | ((cp >> 12) & 0x3F));
        d[j++] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
        d[j++] = static_cast<u8>(0x80 | (cp & 0x3F));
        i += 6;
        continue;
      }
      d[j++] = c;
      d[j++] = b1;
      d[j++] = s[i + 2];
      i += 3;
    } else {
      return std::nullopt;  // 00, 80-BF, C1, F0-FF
    }
  }
  return j;
}

// Lossy UTF-8 of s[i..n) appended at d[j] on (room for 3 bytes per input byte).
std::size_t lossy_tail(const u8* s, std::size_t n, std::size_t i, u8* d, std::size_t j) noexcept {
  while (i < n) {
    const int len = utf8_sequence(s + i, n - i);
    if (len > 0) {
      std::memcpy(d + j, s + i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
      j += static_cast<std::size_t>(len);
    } else {
      d[j++] = 0xEF;
      d[j++] = 0xBF;
      d[j++] = 0xBD;
      i += static_cast<std::size_t>(-len);
    }
  }
  return j;
}

inline const u8* bytes_of(std::string_view v) noexcept { return reinterpret_cast<const u8*>(v.data()); }
inline u8* bytes_of(std::string& s) noexcept { return reinterpret_cast<u8*>(s.data()); }

inline void put_unit(std::string& out, std::size_t& j, std::uint32_t unit) noexcept {
  u8* d = bytes_of(out);
  if (unit == 0) {
    d[j++] = 0xC0;
    d[j++] = 0x80;
  } else if (unit < 0x80) {
    d[j++] = static_cast<u8>(unit);
  } else if (unit < 0x800) {
    d[j++] = static_cast<u8>(0xC0 | (unit >> 6));
    d[j++] = static_cast<u8>(0x80 | (unit & 0x3F));
  } else {
    d[j++] = static_cast<u8>(0xE0 | (unit >> 12));
    d[j++] = static_cast<u8>(0x80 | ((unit >> 6) & 0x3F));
    d[j++] = static_cast<u8>(0x80 | (unit & 0x3F));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  const u8* s = bytes_of(bytes);
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    while (n - i >= 16 && ((load64(s + i) | load64(s + i + 8)) & kHighBits) == 0) i += 16;
    if (i == n) break;
    const int len = utf8_sequence(s + i, n - i);
    if (len < 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::optional<std::string> decode_modified_utf8(std::string_view bytes) {
  std::string out(bytes.size(), '\0');
  const auto end = decode_modified_tail(bytes_of(bytes), bytes.size(), 0, bytes_of(out), 0);
  if (!end) return std::nullopt;
  out.resize(*end);
  return out;
}

void utf8_lossy(std::string_view bytes, std::string& out) {
  out.resize(bytes.size() * 3);
  out.resize(lossy_tail(bytes_of(bytes), bytes.size(), 0, bytes_of(out), 0));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  utf8_lossy(bytes, out);
  return out;
}

void modified_utf8_to_utf8(std::string_view bytes, std::string& out) {
  const u8* s = bytes_of(bytes);
  const std::size_t n = bytes.size();
  out.resize(n);  // valid UTF-8 and modified UTF-8 never grow
  bool four = false;
  const std::size_t valid = copy_valid_prefix(s, n, bytes_of(out), four);
  if (valid == n) return;
  // The valid prefix decodes to itself as modified UTF-8 unless it holds a
  // four-byte form or a 00 byte, which modified UTF-8 cannot have.
  if (!four && std::memchr(s, 0, valid) == nullptr) {
    if (const auto end = decode_modified_tail(s, n, valid, bytes_of(out), valid)) {
      out.resize(*end);
      return;
    }
  }
  // Lossy reading of the whole input: the valid prefix reads as itself.
  out.resize(valid + (n - valid) * 3);
  out.resize(lossy_tail(s, n, valid, bytes_of(out), valid));
}

std::string modified_utf8_to_utf8(std::string_view bytes) {
  std::string out;
  modified_utf8_to_utf8(bytes, out);
  return out;
}

void utf8_to_modified_utf8(std::string_view utf8, std::string& out) {
  const u8* s = bytes_of(utf8);
  const std::size_t n = utf8.size();
  // Output is at least as long as the input; it grows only on 00, four-byte
  // forms and ill-formed parts.
  out.resize(n);
  u8* d = bytes_of(out);
  std::size_t cap = out.size();
  std::size_t i = 0, j = 0;
  auto put_unit = [&](std::uint32_t unit) {
    if (unit == 0) {
      d[j++] = 0xC0;
      d[j++] = 0x80;
    } else {  // a surrogate, from a four-byte form
      d[j++] = static_cast<u8>(0xE0 | (unit >> 12));
      d[j++] = static_cast<u8>(0x80 | ((unit >> 6) & 0x3F));
      d[j++] = static_cast<u8>(0x80 | (unit & 0x3F));
    }
  };
  while (i < n) {
    // Blocks of ASCII without 00 are copied as they are.
    while (n - i >= 32 && cap - j >= 32) {
      const std::uint64_t a = load64(s + i), b = load64(s + i + 8);
      const std::uint64_t c = load64(s + i + 16), e = load64(s + i + 24);
      if (!all_nonzero_ascii(a) || !all_nonzero_ascii(b) || !all_nonzero_ascii(c) || !all_nonzero_ascii(e)) break;
      std::memcpy(d + j, s + i, 32);
      i += 32;
      j += 32;
    }
    const std::size_t stop = std::min(n, i + 32);
    for (; i < stop; ) {
      if (cap - j < 6) {
        out.resize(std::max(j + 6 + (n - i), cap + cap / 2));
        d = bytes_of(out);
        cap = out.size();
      }
      const u8 c = s[i];
      if (c >= 0x01 && c < 0x80) {
        d[j++] = c;
        ++i;
        continue;
      }
      if (c == 0) {
        put_unit(0);
        ++i;
        continue;
      }
      const int len = utf8_sequence(s + i, n - i);
      if (len < 0) {
        d[j++] = 0xEF;
        d[j++] = 0xBF;
        d[j++] = 0xBD;
        i += static_cast<std::size_t>(-len);
      } else if (len == 4) {
        const std::uint32_t cp = (std::uint32_t(c & 0x07) << 18) | (std::uint32_t(s[i + 1] & 0x3F) << 12) |
                                 (std::uint32_t(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3Fu);
        const std::uint32_t v = cp - 0x10000u;
        put_unit(0xD800u + (v >> 10));
        put_unit(0xDC00u + (v & 0x3FFu));
        i += 4;
      } else {
        for (int k = 0; k < len; ++k) d[j++] = s[i++];
      }
    }
  }
  out.resize(j);
}

std::string utf8_to_modified_utf8(std::string_view utf8) {
  std::string out;
  utf8_to_modified_utf8(utf8, out);
  return out;
}

std::string utf16_to_modified_utf8(std::u16string_view utf16) {
  std::string out(utf16.size() * 3, '\0');
  std::size_t j = 0;
  const std::size_t n = utf16.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      put_unit(out, j, u);
      put_unit(out, j, utf16[i + 1]);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put_unit(out, j, 0xFFFD);
    } else {
      put_unit(out, j, u);
    }
  }
  out.resize(j);
  return out;
}

}  // namespace vesk::jni
