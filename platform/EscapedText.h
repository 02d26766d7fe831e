#pragma once
#include <string>
#include <string_view>

namespace offaccel {

// The text with its control characters shown as \xHH, so that bytes of a
// file or an argument reach a terminal or a message box harmlessly. Line
// feeds are kept with `keepLineFeeds`.
std::string EscapedText(std::string_view text, bool keepLineFeeds = true);

}  // namespace offaccel
