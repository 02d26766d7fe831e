#include "worker/CutPath.h"

namespace offaccel {

std::string CutPath(std::string_view path, int n) {
  if (path.size() >= 2 && n > 0) {
    int met = 0;
    const auto separator = [&](std::size_t i) { return path[i] == '\\' || path[i] == '/'; };
    // The last character is skipped, so a trailing separator does not count.
    for (std::size_t i = path.size() - 1; i-- > 0;) {
      // Doubled separators (a launcher that escapes its quotes) are one
      // level, counted at the last of them; the leading pair of a UNC path
      // stays as it is.
      if (!separator(i) || (i > 0 && separator(i + 1))) continue;
      if (++met == n) return std::string(path.substr(0, i + 1));
    }
  }
  return std::string(path);
}

std::string ParentDir(std::string_view path) {
  return CutPath(path, 1);
}

}  // namespace offaccel
