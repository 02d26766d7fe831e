#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace offaccel {

// The module keeps its texts in UTF-8; the trace, the terminal and the
// version resource each meet it through this one codec.

// The code point at `pos`, and `pos` moved past it. Anything that is not
// well-formed UTF-8 (a stray or cut sequence, an overlong form, a surrogate,
// a value beyond U+10FFFF) reads as U+FFFD and moves `pos` on by one byte.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a code point up to U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp);

// Well-formed UTF-8 as it is; every byte of anything else becomes U+FFFD,
// so that odd bytes of a port name or path reach a terminal harmlessly.
std::string SanitizedUtf8(std::string_view text);

// How many characters UTF-8 text holds, each as the decoder reads it.
std::size_t Utf8CodePointCount(std::string_view text);

// The first `count` characters of UTF-8 text, each as the decoder reads it.
std::string_view FirstUtf8Characters(std::string_view text, std::size_t count);

}  // namespace offaccel
