#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace offaccel {

// The temporary file a replacement of `path` writes first:
// "<path>.tmp-<process>-<counter>", both numbers in plain decimal. The process
// and the counter keep writers in this and other processes apart.
std::string TemporaryNameFor(const std::string& path, std::uint32_t process, std::uint32_t counter);

// What every temporary of `path` starts with: "<path>.tmp-".
std::string TemporaryNamePrefix(const std::string& path);

// The process that made `entry`, a name in the folder of the file named
// `fileName`, when `entry` is exactly a name TemporaryNameFor gives for that
// file: decimal digits without sign, blank or leading zero, a process from 1
// to `largestProcess` and a counter that fits its 32 bits. Anything else is
// no temporary of this writer and stays untouched.
std::optional<std::uint32_t> TemporaryOwner(std::string_view entry, std::string_view fileName,
                                            std::uint32_t largestProcess);

}  // namespace offaccel
