#pragma once
#include <string>
#include <string_view>

namespace offaccel {

// The module keeps its texts and paths in UTF-8; the system's wide API takes
// UTF-16. Invalid UTF-8 becomes U+FFFD, so a conversion never fails.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
// UTF-16 as bytes of the single- or multi-byte `codePage` (866, 1251, 65001
// …); characters the code page lacks become its default character ("?").
std::string WideToCodePage(std::wstring_view wide, unsigned codePage);

// A UTF-8 path for the wide file API. One that reaches the classic MAX_PATH
// limit (a legal device folder with a temporary's name behind it) is made
// absolute and given the "\\?\" form (UNC paths "\\?\UNC\"), which the
// system takes up to 32767 characters long on every version.
std::wstring WidePath(std::string_view utf8);

}  // namespace offaccel
