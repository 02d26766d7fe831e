#pragma once
#include <string>
#include <string_view>

namespace offaccel {

// The system's own separator, which the module puts into paths it makes
// ("LOG\" on Windows, "LOG/" on Linux).
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The N-th ancestor of a directory path that ends with a separator, again
// with its trailing separator: the path up to and including the N-th
// separator met scanning backwards from its second-to-last character. Both
// '\' (as the host writes its paths) and '/' count. With fewer than N
// separators the whole path is the result.
std::string CutPath(std::string_view path, int n);

// CutPath(path, 1): the parent of a directory path.
std::string ParentDir(std::string_view path);

}  // namespace offaccel
