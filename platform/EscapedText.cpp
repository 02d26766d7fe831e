#include "platform/EscapedText.h"

#include <cstdio>

#include "platform/Utf8.h"

namespace offaccel {

namespace {

bool IsControl(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

// Appends how one character is shown; returns how many characters that is.
std::size_t AppendShown(std::string& shown, char32_t cp, bool keepLineFeeds) {
  if (!IsControl(cp) || (keepLineFeeds && cp == '\n')) {
    AppendUtf8(shown, cp);
    return 1;
  }
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, cp < 0x80 ? "\\x%02X" : "\\u%04X",
                static_cast<unsigned>(cp));
  shown += escaped;
  return std::char_traits<char>::length(escaped);
}

}  // namespace

std::string EscapedText(std::string_view text, bool keepLineFeeds) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    AppendShown(shown, DecodeUtf8(text, pos), keepLineFeeds);
  }
  return shown;
}

std::string OutsideText(std::string_view text) {
  static constexpr std::string_view kCut = "...";
  std::string shown;
  std::size_t count = 0;
  // Where the text ends if it has to be cut: after the last piece that
  // leaves room for the mark.
  std::size_t cutAt = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    count += AppendShown(shown, DecodeUtf8(text, pos), false);
    if (count > kOutsideTextMax) {
      shown.resize(cutAt);
      return shown += kCut;
    }
    if (count <= kOutsideTextMax - kCut.size()) cutAt = shown.size();
  }
  return shown;
}

}  // namespace offaccel
