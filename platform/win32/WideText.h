#pragma once
#include <string>
#include <string_view>

namespace offaccel {

// The module keeps its texts and paths in UTF-8; the system's wide API takes
// UTF-16. Invalid UTF-8 becomes U+FFFD, so a conversion never fails.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

}  // namespace offaccel
