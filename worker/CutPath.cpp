#include "worker/CutPath.h"

namespace offaccel {

std::string CutPath(std::string_view path, int n) {
  if (path.size() >= 2 && n > 0) {
    int met = 0;
    // The last character is skipped, so a trailing separator does not count.
    for (std::size_t i = path.size() - 1; i-- > 0;) {
      if (path[i] == '\\' || path[i] == '/') {
        if (++met == n) return std::string(path.substr(0, i + 1));
      }
    }
  }
  return std::string(path);
}

std::string ParentDir(std::string_view path) {
  return CutPath(path, 1);
}

}  // namespace offaccel
