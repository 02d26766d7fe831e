#pragma once
// The bounded read of a regular file that both systems' readers share.
// Internal to the platform layer.
#include <cstddef>
#include <functional>
#include <string>

namespace offaccel::filesystem {

// One read from an open file into `data`: the system's error code (0 when
// done), `got` the bytes read (0 at the end of the file).
using ReadSome = std::function<int(char* data, std::size_t size, std::size_t& got)>;

// Reads at most `limit` bytes through `readSome`, and one more to tell
// whether the file holds more. The buffer grows as bytes come, so a large
// limit costs nothing on a small file. On a failure `bytes` is empty and the
// system's error code is returned.
int ReadBounded(std::size_t limit, const ReadSome& readSome, std::string& bytes, bool& more);

}  // namespace offaccel::filesystem
