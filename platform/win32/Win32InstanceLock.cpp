#include "platform/win32/Win32InstanceLock.h"

#include <windows.h>

namespace offaccel {

Win32InstanceLock::~Win32InstanceLock() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool Win32InstanceLock::AlreadyRunning(const std::string& name) {
  if (handle_ != nullptr) return false;  // this object made the mark already
  HANDLE existing = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  if (existing != nullptr) {
    handle_ = existing;
    return true;
  }
  handle_ = CreateMutexA(nullptr, FALSE, name.c_str());
  return false;
}

}  // namespace offaccel
