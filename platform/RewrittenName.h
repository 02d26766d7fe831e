#pragma once
#include <cstdint>

namespace offaccel {

// What a name the module rewrites (its "dev.set", its trace) may be on
// Windows, judged from what the system says of the file under it.
enum class RewrittenName {
  Allowed,       // a file of its own: read and written
  Link,          // a name that stands for another (symbolic link, junction, mount point)
  SeveralNames,  // one of several names of one file (hard links)
};

// Windows' file attribute of a reparse point and the tag bit that marks a
// name surrogate (IsReparseTagNameSurrogate).
inline constexpr std::uint32_t kReparsePointAttribute = 0x400;
inline constexpr std::uint32_t kNameSurrogateTagBit = 0x20000000;

// Only a name surrogate stands for another file: a reparse point that is
// none (a cloud-synced folder's placeholder, a deduplicated or compressed
// file) is the file itself, and the system's filter serves its bytes.
// `reparseTag` counts only with the reparse-point attribute.
RewrittenName JudgeRewrittenName(std::uint32_t attributes, std::uint32_t reparseTag,
                                 std::uint32_t linkCount);

}  // namespace offaccel
