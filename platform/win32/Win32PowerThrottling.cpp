#include "platform/win32/Win32PowerThrottling.h"

#include <windows.h>

namespace offaccel {

namespace {

// From the Windows 10 SDK, spelt out here: the build targets the Windows 7
// API level, whose headers lack them.
constexpr int kProcessPowerThrottling = 4;  // PROCESS_INFORMATION_CLASS
constexpr ULONG kThrottlingCurrentVersion = 1;
constexpr ULONG kThrottlingExecutionSpeed = 0x1;
constexpr ULONG kThrottlingIgnoreTimerResolution = 0x4;

struct ThrottlingState {
  ULONG Version;
  ULONG ControlMask;  // the policies this call decides
  ULONG StateMask;    // the ones among them that stay on: none
};

using SetProcessInformationFn = BOOL(WINAPI*)(HANDLE process, int infoClass, LPVOID info,
                                              DWORD size);

}  // namespace

PowerThrottlingOptOut OptOutOfPowerThrottling() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto set = kernel == nullptr
                       ? nullptr
                       : reinterpret_cast<SetProcessInformationFn>(reinterpret_cast<void*>(
                             GetProcAddress(kernel, "SetProcessInformation")));
  if (set == nullptr) return PowerThrottlingOptOut::kUnavailable;
  ThrottlingState state{kThrottlingCurrentVersion,
                        kThrottlingExecutionSpeed | kThrottlingIgnoreTimerResolution, 0};
  return set(GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof state) != 0
             ? PowerThrottlingOptOut::kApplied
             : PowerThrottlingOptOut::kRefused;
}

}  // namespace offaccel
