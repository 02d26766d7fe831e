// The one UTF-8 codec: what it reads from well-formed and ill-formed bytes,
// what it writes, and the two rules built on it.
#include <gtest/gtest.h>

#include <string>

#include "platform/Utf8.h"

namespace offaccel {
namespace {

std::u32string Decoded(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(DecodeUtf8(text, pos));
  return out;
}

TEST(Utf8, WellFormedTextIsKeptAndEveryOtherByteBecomesOneReplacement) {
  const struct {
    std::string text;
    std::u32string codePoints;
    std::string sanitized;
  } cases[] = {
      {"Открытие COM3", U"Открытие COM3", "Открытие COM3"},
      {"a€😀", U"a€😀", "a€😀"},
      // Windows-1251 bytes
      {"COM\xCF\xF0", U"COM\uFFFD\uFFFD", "COM\xEF\xBF\xBD\xEF\xBF\xBD"},
      // cut sequence
      {"\xE2\x82", U"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // overlong '/'
      {"\xC0\xAF", U"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // a surrogate
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // beyond U+10FFFF
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // a stray continuation byte, a lead byte before a letter, one at the end
      {"\x80x\xD0y\xD0", U"\uFFFDx\uFFFDy\uFFFD", "\xEF\xBF\xBDx\xEF\xBF\xBDy\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sanitized);
    EXPECT_EQ(Decoded(c.text), c.codePoints);
    EXPECT_EQ(SanitizedUtf8(c.text), c.sanitized);
  }
}

TEST(Utf8, EachLengthIsWrittenAndReadBack) {
  const struct {
    char32_t cp;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.cp));
    std::string out = "<";
    AppendUtf8(out, c.cp);
    EXPECT_EQ(out, "<" + c.bytes);
    std::size_t pos = 0;
    EXPECT_EQ(DecodeUtf8(c.bytes, pos), c.cp);
    EXPECT_EQ(pos, c.bytes.size());
  }
}

TEST(Utf8, FirstCharactersCountCharactersNotBytes) {
  std::string zhe;
  for (int i = 0; i < 300; ++i) zhe += "ж";
  const struct {
    std::string text;
    std::size_t count;
    std::string first;
  } cases[] = {
      {zhe, 255, zhe.substr(0, 255 * 2)}, {"aж€😀b", 4, "aж€😀"}, {"ab", 5, "ab"}, {"ab", 0, ""},
      {"\xE2\x82x", 2, "\xE2\x82"},  // each byte of a cut sequence is one character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstUtf8Characters(c.text, c.count), c.first) << c.count;
  }
}

TEST(Utf8, CodePointCountCountsCharactersAsTheCutDoes) {
  std::string zhe;
  for (int i = 0; i < 200; ++i) zhe += "ж";
  const struct {
    std::string text;
    std::size_t count;
  } cases[] = {
      {"", 0},         {"ttyUSB0", 7},   {zhe, 200},
      {"aж€😀b", 5},    {"\xE2\x82x", 3},  // each byte of a cut sequence is one character
      {"\xFF\xFE", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8CodePointCount(c.text), c.count) << c.text;
    // The first that many characters are the whole text.
    EXPECT_EQ(FirstUtf8Characters(c.text, c.count), c.text);
  }
}

}  // namespace
}  // namespace offaccel
