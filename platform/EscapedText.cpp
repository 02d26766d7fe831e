#include "platform/EscapedText.h"

#include <cstdio>
#include <vector>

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

constexpr std::string_view kCut = "...";

}  // namespace

std::string EscapedText(std::string_view text, bool keepLineFeeds) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    AppendShown(shown, DecodeUtf8(text, pos), keepLineFeeds);
  }
  return shown;
}

std::string OutsideText(std::string_view text, std::size_t maxCharacters) {
  std::string shown;
  std::size_t count = 0;
  // Where the text ends if it has to be cut: after the last piece that
  // leaves room for the mark.
  std::size_t cutAt = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    count += AppendShown(shown, DecodeUtf8(text, pos), false);
    if (count > maxCharacters) {
      shown.resize(cutAt);
      return shown += kCut;
    }
    if (count <= maxCharacters - kCut.size()) cutAt = shown.size();
  }
  return shown;
}

std::string OutsidePath(std::string_view path) {
  // Each character as shown, with how many characters that is.
  std::vector<std::string> pieces;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < path.size();) {
    std::string piece;
    count += AppendShown(piece, DecodeUtf8(path, pos), false);
    pieces.push_back(std::move(piece));
  }
  std::string shown;
  if (count <= kOutsideTextMax) {
    for (const std::string& piece : pieces) shown += piece;
    return shown;
  }
  // The end gets the larger half: it names the file.
  const std::size_t room = kOutsideTextMax - kCut.size();
  std::size_t headRoom = room / 2;
  std::size_t tailRoom = room - headRoom;
  std::size_t first = 0;
  for (; first < pieces.size() && Utf8CodePointCount(pieces[first]) <= headRoom; ++first) {
    headRoom -= Utf8CodePointCount(pieces[first]);
    shown += pieces[first];
  }
  std::size_t last = pieces.size();
  while (last > first && Utf8CodePointCount(pieces[last - 1]) <= tailRoom) {
    tailRoom -= Utf8CodePointCount(pieces[--last]);
  }
  shown += kCut;
  for (std::size_t i = last; i < pieces.size(); ++i) shown += pieces[i];
  return shown;
}

}  // namespace offaccel
