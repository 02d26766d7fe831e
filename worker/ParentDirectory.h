#pragma once
#include <string>

namespace offaccel {

// The parent of a directory path that ends with a separator, again with its
// trailing separator (the same cut as the shell's ParentDir, which the
// worker cannot reach): the path cut back at the last '\' or '/' before its
// final character. A path with no such separator is returned whole.
std::string ParentDirectory(const std::string& path);

}  // namespace offaccel
