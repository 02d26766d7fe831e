/*
 * Walks the entries beside the path that carry its temporary prefix and removes those whose name
 * parses to another process that has ended.
 */
#include "platform/StaleTemporaries.h"

#include "platform/FileSystemCalls.h"
#include "platform/TemporaryName.h"

namespace offaccel {

void SweepStaleTemporaries(const std::string& path) {
  const std::string fileName = filesystem::FileNameOf(path);
  const std::uint32_t self = filesystem::CurrentProcess();
  const std::uint32_t largest = filesystem::LargestProcess();
  filesystem::RemoveEntriesBeside(
      path, TemporaryNamePrefix(fileName), [&](const std::string& entry) {
        const auto owner = TemporaryOwner(entry, fileName, largest);
        // The parse comes first: a name without an owner is kept.
        return owner && *owner != self && filesystem::ProcessIsGone(*owner);
      });
}

}  // namespace offaccel
