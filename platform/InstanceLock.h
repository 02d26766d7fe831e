#pragma once
#include <string>

namespace offaccel {

// Marks one running module per user. The mark vanishes with the process,
// also when it is killed.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;

  // True when another process holds the lock `name`; otherwise takes it for
  // the life of this object (or process) and returns false.
  virtual bool AlreadyRunning(const std::string& name) = 0;
};

}  // namespace offaccel
