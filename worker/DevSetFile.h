#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace offaccel {

// The learned timing corrections of "dev.set": four 32-bit little-endian
// records, 16 bytes, no header.
struct TDevSet {
  int32_t TiniLAdj = 0, TiniHAdj = 0, RtoAdj = 0, P4Adj = 0;
  friend bool operator==(const TDevSet&, const TDevSet&) = default;
};

inline constexpr std::size_t kDevSetSize = 16;

// Takes the first 16 bytes; anything behind them is ignored. False when
// fewer than 16 bytes are given.
bool DecodeDevSet(std::span<const uint8_t> bytes, TDevSet& out);
// Exactly 16 bytes, little-endian whatever the host.
std::array<uint8_t, kDevSetSize> EncodeDevSet(const TDevSet& in);

// True when something exists at `path` (the caller then reads it; a missing
// "dev.set" means all corrections are 0).
bool FileExists(const std::string& path);

// Reads "dev.set". The file must be openable for reading and writing, as the
// module rewrites it at the end of every run; a read-only file, a directory
// or a file shorter than 16 bytes is an error. On error `out` is unchanged
// and `error` names the file and the cause.
bool ReadDevSet(const std::string& path, TDevSet& out, std::string& error);

// Replaces "dev.set" so that a crash or power loss never leaves a short or
// mixed file: the 16 bytes go to a fresh temporary file in the same
// directory, reach the disk, and the temporary is renamed over the target.
// On failure the old file stays as it was, no temporary is left behind, and
// `error` names the file and the cause. A successful write also removes the
// temporaries of writers that were killed mid-write.
bool WriteDevSet(const std::string& path, const TDevSet& in, std::string& error);

}  // namespace offaccel
