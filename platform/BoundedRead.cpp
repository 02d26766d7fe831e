/*
 * Collects a file in pieces of up to 64 KiB through the caller's read call, until it ends, fails
 * or passes the limit.
 */
#include "platform/BoundedRead.h"

#include <algorithm>

namespace offaccel::filesystem {

int ReadBounded(std::size_t limit, const ReadSome& readSome, std::string& bytes, bool& more) {
  constexpr std::size_t kChunk = 1u << 16;
  bytes.clear();
  more = false;
  std::size_t got = 0;
  // One byte beyond the limit tells whether there is more.
  while (got <= limit) {
    const std::size_t want = std::min(kChunk, limit + 1 - got);
    bytes.resize(got + want);
    std::size_t n = 0;
    if (const int code = readSome(bytes.data() + got, want, n); code != 0) {
      bytes.clear();
      return code;
    }
    if (n == 0) break;
    got += n;
  }
  more = got > limit;
  // With limit 10, `got` can reach 11; this drops that extra byte and any unfilled tail.
  bytes.resize(std::min(got, limit));
  return 0;
}

}  // namespace offaccel::filesystem
