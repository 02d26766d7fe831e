#pragma once
#include "platform/BoundedFlushBuf.h"

namespace offaccel {

// The bounded writer over a descriptor (standard output or error).
class BoundedWriteBuf : public BoundedFlushBuf {
 public:
  explicit BoundedWriteBuf(int fd,
                           std::chrono::milliseconds maxWait = std::chrono::milliseconds(200),
                           std::chrono::milliseconds overallWait = kOverallWait,
                           std::size_t heldMax = kHeldMax);
  ~BoundedWriteBuf() override;

 protected:
  std::size_t HandOn(std::string_view bytes, Deadline deadline) override;

 private:
  int fd_;
};

}  // namespace offaccel
