#pragma once
#include <string>

namespace offaccel {

// The parent of a directory path that ends with a separator, again with its
// trailing separator: the path cut back at the last '\' or '/' before its
// final character. A path with no such separator is returned whole.
std::string ParentDir(const std::string& path);

}  // namespace offaccel
