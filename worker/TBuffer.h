#pragma once
#include <array>
#include <cstdint>

namespace offaccel {

// One of the worker's two 4096-byte frame buffers, addressed by 1-based
// positions as everything on the K-Line side counts them.
class TBuffer {
 public:
  static constexpr int32_t kSize = 4096;

  uint8_t& operator[](int32_t pos) { return bytes_[static_cast<std::size_t>(pos - 1)]; }
  uint8_t operator[](int32_t pos) const { return bytes_[static_cast<std::size_t>(pos - 1)]; }
  // Position 1 as a plain pointer, for port reads and writes.
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  std::array<uint8_t, kSize> bytes_{};
};

}  // namespace offaccel
