#pragma once

namespace offaccel {

// What asking Windows not to throttle this process came to.
enum class PowerThrottlingOptOut {
  kApplied,      // the system will keep the 1 ms timer period and full speed
  kUnavailable,  // the system has no such call (before Windows 8)
  kRefused,      // the call is there but said no (an older Windows 10, wine)
};

// Opts the process out of timer-resolution throttling and execution-speed
// throttling (SetProcessInformation, ProcessPowerThrottling). Windows 11 may
// otherwise ignore timeBeginPeriod(1) for a process whose window is hidden,
// minimised or covered. The call is looked up at run time, so the module
// still starts where it is missing; every outcome is harmless.
PowerThrottlingOptOut OptOutOfPowerThrottling();

}  // namespace offaccel
