#include <gtest/gtest.h>

#include <string>

#include "platform/EscapedText.h"
#include "platform/Utf8.h"
#include "shell/core/HexToInt.h"
#include "shell/core/StrictInt.h"

namespace offaccel {
namespace {

// Strings from outside (a device's names, an adapter's answer, a system
// message, a port name) as the trace, a terminal and the window show them:
// nothing that moves the cursor, rings, starts a line or drives a terminal,
// and one line of at most 255 characters.
TEST(OutsideText, ShowsAnyBytesAsOneHarmlessLine) {
  const std::string longText(100'000, 'A');
  const std::string cyrillic = "Обучение 3102 проведено успешно.";
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"Plain", "FTDI", "FTDI"},
      {"Cyrillic", cyrillic, cyrillic},
      {"ForgedLine", "FTDI\r" + cyrillic, "FTDI\\x0D" + cyrillic},
      {"ForgedTraceLine", "x\r\n0000000001: " + cyrillic, "x\\x0D\\x0A0000000001: " + cyrillic},
      {"TerminalControls", "\x1B[2J\x07\x08\t\x7F", "\\x1B[2J\\x07\\x08\\x09\\x7F"},
      {"C1Controls",
       "a\xC2\x9B"
       "2Jb\xC2\x85",
       "a\\u009B2Jb\\u0085"},
      {"InvalidUtf8", "COM\xCF\xF0\xC0\xAF", "COM\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"NulByte", std::string("a\0b", 3), "a\\x00b"},
      {"Long", longText, std::string(252, 'A') + "..."},
      {"ExactlyTheLimit", std::string(255, 'B'), std::string(255, 'B')},
      {"LongCyrillic", std::string(300, 'x').replace(0, 0, "Ж"),
       "Ж" + std::string(251, 'x') + "..."},
      // An escape is never cut in two.
      {"LongEscapes", std::string(100, '\r'),
       [] {
         std::string s;
         for (int i = 0; i < 63; ++i) s += "\\x0D";
         return s + "...";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = OutsideText(c.text);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(Utf8CodePointCount(shown), kOutsideTextMax);
    EXPECT_EQ(SanitizedUtf8(shown), shown);
    // Shown again, it stays as it is.
    EXPECT_EQ(OutsideText(shown), shown);
    EXPECT_EQ(EscapedText(shown, false), shown);
  }
  // A message of several lines keeps its line feeds, and only those.
  EXPECT_EQ(EscapedText("one\r\ntwo\x1B\n"), "one\\x0D\ntwo\\x1B\n");
}

// A message that holds a bounded path beside words of its own is bounded as
// a whole, with the room it is given.
TEST(OutsideText, CutsAtTheBoundItIsGiven) {
  EXPECT_EQ(OutsideText(std::string(600, 'A'), 512), std::string(509, 'A') + "...");
  EXPECT_EQ(OutsideText(std::string(512, 'A'), 512), std::string(512, 'A'));
  EXPECT_EQ(OutsideText("a\nb", 512), "a\\x0Ab");
  // An escape is never cut in two there either.
  EXPECT_EQ(OutsideText(std::string(10, '\r'), 10), "\\x0D...");
}

// Paths are cut in the middle: the folder's start and the file's name stay.
TEST(OutsidePath, KeepsBothEndsOfALongPathOnOneLine) {
  const std::string tail = "/dev.set";
  const struct {
    const char* name;
    std::string path;
    std::string shown;
  } cases[] = {
      {"Short", "/host/dev.set", "/host/dev.set"},
      {"LineFeed", "/a\nb/dev.set", "/a\\x0Ab/dev.set"},
      {"ExactlyTheLimit", std::string(247, 'p') + tail, std::string(247, 'p') + tail},
      {"Long", std::string(100'000, 'p') + tail,
       std::string(126, 'p') + "..." + std::string(118, 'p') + tail},
      // Escapes count as what they show, and stay whole.
      {"LongEscapes", std::string(300, '\r'),
       [] {
         std::string s;
         for (int i = 0; i < 31; ++i) s += "\\x0D";
         s += "...";
         for (int i = 0; i < 31; ++i) s += "\\x0D";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = OutsidePath(c.path);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(Utf8CodePointCount(shown), kOutsideTextMax);
    EXPECT_EQ(OutsidePath(shown), shown);
  }
}

TEST(HexToInt, ReadsTheHexadecimalLinesOfDevIni) {
  const struct {
    const char* line;
    int32_t value;
  } cases[] = {
      {"7", 7},         {"81", 0x81},      {"C1", 0xC1},
      {"0033", 0x0033}, {"12345", 0x1234},  // characters after the fourth are ignored
      {"", 0},          {"c1", -15},        // lower case counts -1: 16 * -1 + 1
      {"7E8", 0x7E7F},                      // the end of a three-character line counts -1
      {"FFFF", -1},                         // 16-bit arithmetic: low 16 bits 0xFFFF
      {"0010", 0x10},   {" 1", -15},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexToInt(c.line), c.value) << '"' << c.line << '"';
  }
  // What the callers keep of it.
  EXPECT_EQ(static_cast<uint8_t>(HexToInt("c1") & 0xFF), 0xF1);
}

TEST(StrictStrToInt, AcceptsOneWholeNumber) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"10400", 10400},
      {"0", 0},
      {"-5", -5},
      {"+5", 5},
      {"  7", 7},
      {"$1F", 0x1F},
      {"0x1F", 0x1F},
      {"0X1f", 0x1F},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"007", 7},
  };
  for (const auto& c : cases) {
    const auto value = StrictStrToInt(c.text);
    ASSERT_TRUE(value.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(*value, c.value) << '"' << c.text << '"';
  }
}

TEST(StrictStrToInt, RejectsEverythingElse) {
  for (const char* text :
       {"", " ", "7 ", "7\r", "1.5", "12a", "--5", "+", "$", "0x", "x1F", "2147483648",
        "-2147483649", "99999999999999999999", "$100000000", "\t7", "1 2", "1e3", "0x-1"}) {
    EXPECT_FALSE(StrictStrToInt(text).has_value()) << '"' << text << '"';
  }
}

TEST(StrictStrToInt, ErrorTextQuotesTheLine) {
  EXPECT_EQ(InvalidIntegerText("25 "), "'25 ' is not a valid integer value.");
  EXPECT_EQ(InvalidIntegerText(""), "'' is not a valid integer value.");
  // Control characters of the file reach no terminal raw.
  EXPECT_EQ(InvalidIntegerText("\x1B[2J\t\x7F"),
            "'\\x1B[2J\\x09\\x7F' is not a valid integer value.");
}

}  // namespace
}  // namespace offaccel
