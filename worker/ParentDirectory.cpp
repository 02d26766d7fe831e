#include "worker/ParentDirectory.h"

namespace offaccel {

std::string ParentDirectory(const std::string& path) {
  // The last character is skipped so that a trailing separator does not count.
  for (std::size_t i = path.size() < 2 ? 0 : path.size() - 1; i-- > 0;) {
    if (path[i] == '\\' || path[i] == '/') return path.substr(0, i + 1);
  }
  return path;
}

}  // namespace offaccel
