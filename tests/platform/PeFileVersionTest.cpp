/*
 * Builds small PE images in memory and checks the FileVersion text read out of their version
 * resource. The translation entry picks the string table, and anything absent, cut short or
 * inconsistent must give an empty string. Most tests hand the bytes straight to PeFileVersionText;
 * the last goes through PeFileVersion and real paths.
 */
#include <gtest/gtest.h>

#include "platform/PeFileVersion.h"
#include "support/PeImageBuilder.h"
#include "support/ScratchDir.h"

namespace offaccel {
namespace {

using test::PeImageBuilder;
using test::ScratchDir;

// Russian language, Windows-1251 code page: the host's usual translation.
constexpr uint32_t kRussian = 0x04E30419;

std::string VersionOf(const PeImageBuilder::Bytes& image) {
  return PeFileVersionText(image);
}

TEST(PeFileVersion, FileVersionOfTheFirstTranslation) {
  using B = PeImageBuilder;
  struct Case {
    const char* name;
    B::Bytes image;
    std::string expected;
  };
  // Two string tables; the first translation names the second one.
  B::Node twoTables = B::VersionInfo(u"040904B0", u"9.9.9.9", {kRussian, 0x04B00409});
  // A translation holds the code page in its high word and the language in its low word, while a
  // table key puts the language first: 0x04E30419 selects "041904E3". That table is added second,
  // so taking the first table, or the second translation, would yield 9.9.9.9.
  twoTables.children[0].children.push_back(
      B::Parent(u"041904E3", {B::Text(u"FileVersion", u"3.1.4.1")}));
  const Case cases[] = {
      // The query spells the table in lower case; keys compare without case.
      {"upper-case table key", B::Image(B::VersionInfo(u"041904E3", u"3.1.4.1", {kRussian})),
       "3.1.4.1"},
      {"lower-case table key", B::Image(B::VersionInfo(u"041904e3", u"3.1.4.1", {kRussian})),
       "3.1.4.1"},
      {"64-bit image", B::Image(B::VersionInfo(u"041904E3", u"3.1.4.1", {kRussian}), true),
       "3.1.4.1"},
      {"first of two translations", B::Image(twoTables), "3.1.4.1"},
      {"Cyrillic text", B::Image(B::VersionInfo(u"041904E3", u"3.1 бета", {kRussian})), "3.1 бета"},
      {"no translation", B::Image(B::VersionInfo(u"041904E3", u"3.1.4.1", {})), ""},
      {"no table for the translation",
       B::Image(B::VersionInfo(u"040904B0", u"3.1.4.1", {kRussian})), ""},
      {"empty", {}, ""},
      {"not a PE file", B::Bytes(4096, 'M'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VersionOf(c.image), c.expected);
  }
}

TEST(PeFileVersion, EveryTruncationGivesEmptyText) {
  const auto image =
      PeImageBuilder::Image(PeImageBuilder::VersionInfo(u"041904E3", u"3.1.4.1", {kRussian}));
  // Proves the whole image readable; otherwise the loop would pass on an image that never gave a
  // version.
  ASSERT_EQ(VersionOf(image), "3.1.4.1");
  for (std::size_t length = 0; length < image.size(); ++length) {
    const std::span<const uint8_t> cut(image.data(), length);
    ASSERT_EQ(PeFileVersionText(cut), "") << "cut at " << length;
  }
}

TEST(PeFileVersion, LyingLengthsAndOffsetsGiveEmptyText) {
  const auto good =
      PeImageBuilder::Image(PeImageBuilder::VersionInfo(u"041904E3", u"3.1.4.1", {kRussian}));
  const std::size_t block = 0x200 + 0x58;  // the version block in the file
  struct Patch {
    const char* name;
    std::size_t at;
    std::vector<uint8_t> bytes;
  };
  // Values are little-endian: F0 FF FF 7F puts the PE header at 0x7FFFFFF0. The last row claims 4
  // bytes, less than the three 16-bit words that open a version block.
  const Patch patches[] = {
      {"PE header beyond the file", 0x3C, {0xF0, 0xFF, 0xFF, 0x7F}},
      {"section raw data beyond the file", 0x138 + 20, {0x00, 0x00, 0x00, 0x80}},
      {"type directory points at the data entry", 0x200 + 0x14, {0x48, 0, 0, 0}},
      {"data entry size beyond the section", 0x200 + 0x4C, {0xFF, 0xFF, 0, 0}},
      {"version block longer than its resource", block, {0xFF, 0xFF}},
      {"version block shorter than its header", block, {0x04, 0x00}},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.name);
    // A fresh copy for each row keeps one patch from hiding the effect of the next.
    auto image = good;
    std::copy(p.bytes.begin(), p.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(p.at));
    EXPECT_EQ(VersionOf(image), "");
  }
}

TEST(PeFileVersion, ReadsTheFileOrGivesEmptyText) {
  ScratchDir dir;
  ScratchDir::WriteBytes(dir.File("Vemtar.exe"), PeImageBuilder::Image(PeImageBuilder::VersionInfo(
                                                     u"041904E3", u"3.1.4.1", {kRussian})));
  PeFileVersion reader;
  EXPECT_EQ(reader.FileVersionText(dir.File("Vemtar.exe")), "3.1.4.1");
  EXPECT_EQ(reader.FileVersionText(dir.File("missing.exe")), "");
  // A directory exists but has no bytes to read, so it ends like a missing file.
  EXPECT_EQ(reader.FileVersionText(dir.Path()), "");
  EXPECT_EQ(reader.FileVersionText(""), "");
}

}  // namespace
}  // namespace offaccel
