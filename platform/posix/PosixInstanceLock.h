#pragma once
#include <string>

#include "platform/InstanceLock.h"

namespace offaccel {

// A listening Unix socket in the abstract namespace, named for the lock and
// the user id: the kernel drops it with the process (also after kill -9), no
// file can plant or remove it, and the environment plays no part. A name
// another user holds does not count: the holder's credentials must be ours.
class PosixInstanceLock : public InstanceLock {
 public:
  ~PosixInstanceLock() override;
  bool AlreadyRunning(const std::string& name) override;

  // The abstract socket name of `name` for the calling user (without the
  // leading zero byte).
  static std::string SocketName(const std::string& name);

 private:
  int fd_ = -1;
};

}  // namespace offaccel
