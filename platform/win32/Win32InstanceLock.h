#pragma once
#include "platform/InstanceLock.h"

namespace offaccel {

// The named mutex of the system's namespace: its existence marks a running
// module. It is never owned; the handle stays open for the life of the
// object (the process), and the system drops the name with the last handle.
class Win32InstanceLock : public InstanceLock {
 public:
  ~Win32InstanceLock() override;
  // OpenMutexA with all access; if that fails, for whatever reason,
  // CreateMutexA under the name, default security, not owned.
  bool AlreadyRunning(const std::string& name) override;

 private:
  void* handle_ = nullptr;
};

}  // namespace offaccel
