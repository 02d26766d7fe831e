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
  // There but not ours to open: an elevated module holds it.
  if (GetLastError() == ERROR_ACCESS_DENIED) return true;
  handle_ = CreateMutexA(nullptr, FALSE, name.c_str());
  if (handle_ == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  // Two modules started at the same moment both miss the mutex when they
  // open it; the second to create it gets the first one's mutex and is told
  // so. It must not run beside the first on the same port.
  return GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace offaccel
