/*
 * Judges a name from numbers alone, without a system call; Link outranks SeveralNames.
 */
#include "platform/RewrittenName.h"

namespace offaccel {

RewrittenName JudgeRewrittenName(std::uint32_t attributes, std::uint32_t reparseTag,
                                 std::uint32_t linkCount) {
  const bool reparsePoint = (attributes & kReparsePointAttribute) != 0;
  if (reparsePoint && (reparseTag & kNameSurrogateTagBit) != 0) return RewrittenName::Link;
  // Reparse points that are no surrogate are counted too; 0 links passes.
  if (linkCount > 1) return RewrittenName::SeveralNames;
  return RewrittenName::Allowed;
}

}  // namespace offaccel
