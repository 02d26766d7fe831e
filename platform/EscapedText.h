#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace offaccel {

// The one escape for text from outside the module (port names, paths, file
// contents, the adapter's answers, device names, the system's messages) on
// its way to the trace, a terminal or the window: bytes that are not
// well-formed UTF-8 become U+FFFD, and control characters (C0, DEL, C1) are
// shown as \xHH (C1 as \u00HH), so that none of them moves the cursor, rings,
// starts a line of its own or drives a terminal. Line feeds are kept with
// `keepLineFeeds` (a message of several lines). Escaping escaped text changes
// nothing.
std::string EscapedText(std::string_view text, bool keepLineFeeds = true);

// The longest a string from outside is shown, in characters: one line.
inline constexpr std::size_t kOutsideTextMax = 255;

// A string from outside as one line: escaped without line feeds, and cut to
// at most `maxCharacters` characters (at least 4), a cut one ending in "...".
// Cut at a whole character or escape, never inside one. A larger bound is for
// a message that holds a bounded path beside words of its own.
std::string OutsideText(std::string_view text, std::size_t maxCharacters = kOutsideTextMax);

// A path from outside (a folder the host passed, a file in it) as one line:
// escaped without line feeds and, beyond kOutsideTextMax characters, cut in
// the middle, so that its start and its end (the file's own name) still show
// on either side of "...". Cut at a whole character or escape.
std::string OutsidePath(std::string_view path);

}  // namespace offaccel
