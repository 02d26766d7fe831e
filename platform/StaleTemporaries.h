#pragma once
#include <string>

namespace offaccel {

// Removes the temporaries that writers of `path` killed mid-write left
// behind (their process is gone), so none outlives a successful write. Only
// names this writer makes are touched (TemporaryNameFor), never those of a
// process that may still be writing.
void SweepStaleTemporaries(const std::string& path);

}  // namespace offaccel
