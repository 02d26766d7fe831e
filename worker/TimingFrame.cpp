#include "worker/COMLib.h"

namespace offaccel {

// Both wake-ups shape the line with the worker at real-time priority and the
// finest timer. The line stays released for 350 ms before the first change.
void COMLib::EnterTimingFrame() {
  if (!Platform.priority.RaiseTimeCritical() && !realTimeRefusalTraced_) {
    // The wake-up still runs, at normal priority; its pulses may come out
    // longer. Saying so once per run is enough: the system will not change
    // its mind between attempts.
    AddLog("Приоритет реального времени недоступен");
    realTimeRefusalTraced_ = true;
  }
  Platform.clock.Sleep(300);
  Platform.priority.BeginFineTimer();
  Platform.clock.PreciseWait(50);
}

void COMLib::LeaveTimingFrame(bool ok, std::string_view successLine) {
  Platform.priority.EndFineTimer();
  Platform.priority.RestoreNormal();
  if (ok) AddLog(successLine);
}

}  // namespace offaccel
