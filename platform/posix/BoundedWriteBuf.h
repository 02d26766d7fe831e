#pragma once
#include "platform/BoundedFlushBuf.h"

namespace offaccel {

// The bounded writer over a descriptor (standard output or error).
class BoundedWriteBuf : public BoundedFlushBuf {
 public:
  explicit BoundedWriteBuf(int fd,
                           std::chrono::milliseconds maxWait = std::chrono::milliseconds(200));
  ~BoundedWriteBuf() override;

 protected:
  std::size_t HandOn(std::string_view text, Deadline deadline) override;

 private:
  int fd_;
};

}  // namespace offaccel
