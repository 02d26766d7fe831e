/*
 * Converts text in one pass: a decoder takes one code point from the UTF-8 input and moves the
 * shared position on, and a mapper turns that code point into one output byte. Malformed input
 * comes through as U+FFFD, which the mapper has no byte for, so it ends as "?" without an error
 * path.
 */
#include "worker/Cp1251.h"

#include <array>
#include <cstdint>

namespace offaccel {

namespace {

// Code points of the bytes 0x80..0xBF; 0x98 is unassigned (0). The bytes
// 0xC0..0xFF are the Cyrillic letters U+0410..U+044F in order.
constexpr std::array<char32_t, 64> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

char ToCp1251(char32_t cp) {
  if (cp < 0x80) return static_cast<char>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<char>(0xC0 + (cp - 0x0410));
  // U+0451 stands at index 56, giving 0x80 + 56 = 0xB8.
  for (std::size_t i = 0; i < kHighHalf.size(); ++i) {
    if (kHighHalf[i] != 0 && kHighHalf[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Decodes one UTF-8 sequence at `pos`; an invalid one yields U+FFFD and
// consumes one byte.
char32_t NextCodePoint(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(s[i]); };
  // Needs `pos` inside the text; the caller's loop condition ensures it.
  const uint8_t lead = byte(pos);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // Must come before the loop below, which reads the continuation bytes without a bounds check.
  if (pos + length > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      // Only the lead is skipped, since the byte that broke the sequence may begin a valid
      // character: D0 41 gives "?" and then "A".
      ++pos;
      return 0xFFFD;
    }
    // D0 96: 0x10 shifted by six is 0x400, and 0x16 makes it U+0416.
    cp = (cp << 6) | (next & 0x3F);
  }
  // Refuses overlong forms (C0 80 would decode to 0), surrogates and values past the Unicode
  // range.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += length;
  return cp;
}

}  // namespace

std::string Utf8ToCp1251(std::string_view utf8) {
  std::string out;
  // Enough for the whole result, as each step consumes at least one byte and appends exactly one.
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) out.push_back(ToCp1251(NextCodePoint(utf8, pos)));
  return out;
}

}  // namespace offaccel
