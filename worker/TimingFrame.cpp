#include "worker/TimingFrame.h"

#include "worker/COMLib.h"

namespace offaccel {

TimingFrame::TimingFrame(ThreadPriority& priority, Clock& clock,
                         const std::function<void()>& refused)
    : priority_(priority) {
  const bool raised = priority_.RaiseTimeCritical();
  // The destructor runs only for a frame fully entered: a failure on the
  // way in leaves what was entered so far here.
  try {
    if (!raised && refused) refused();
    clock.Sleep(300);
    priority_.BeginFineTimer();
    fineTimer_ = true;
    clock.PreciseWait(50);
  } catch (...) {
    Leave();
    throw;
  }
}

TimingFrame::~TimingFrame() {
  Leave();
}

void TimingFrame::Leave() {
  if (fineTimer_) priority_.EndFineTimer();
  priority_.RestoreNormal();
}

TimingFrame COMLib::EnterTimingFrame() {
  return TimingFrame(Platform.priority, Platform.clock, [this] {
    if (realTimeRefusalTraced_) return;
    // Saying so once per run is enough: the system will not change its mind
    // between attempts. The pulses may come out longer.
    AddLog("Приоритет реального времени недоступен");
    realTimeRefusalTraced_ = true;
  });
}

}  // namespace offaccel
