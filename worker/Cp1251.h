#pragma once
#include <string>
#include <string_view>

namespace offaccel {

// UTF-8 text as Windows-1251 bytes, the code page of the trace file.
// Characters the code page lacks, and bytes that are not valid UTF-8,
// become "?".
std::string Utf8ToCp1251(std::string_view utf8);

}  // namespace offaccel
