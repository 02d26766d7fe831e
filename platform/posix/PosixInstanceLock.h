#pragma once
#include "platform/InstanceLock.h"

namespace offaccel {

// A per-user lock file in $XDG_RUNTIME_DIR (or a per-uid file in /tmp), held
// with flock: the kernel drops it with the process, also after kill -9.
class PosixInstanceLock : public InstanceLock {
 public:
  ~PosixInstanceLock() override;
  bool AlreadyRunning(const std::string& name) override;

 private:
  int fd_ = -1;
};

}  // namespace offaccel
