#include <gtest/gtest.h>

#include "shell/core/HexToInt.h"
#include "shell/core/StrictInt.h"

namespace offaccel {
namespace {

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
