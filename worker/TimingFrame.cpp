#include "worker/TimingFrame.h"

#include "worker/COMLib.h"

namespace offaccel {

TimingFrame::TimingFrame(ThreadPriority& priority, Clock& clock,
                         const std::function<void(const PriorityGrant&)>& granted,
                         const std::function<bool()>& stopped)
    : priority_(priority) {
  const auto stopsHere = [this, &stopped] { return stopped_ = stopped && stopped(); };
  const PriorityGrant grant = priority_.RaiseTimeCritical(stopped);
  // The destructor runs only for a frame fully entered: a failure on the
  // way in leaves what was entered so far here.
  try {
    if (stopsHere()) return;
    if (granted) granted(grant);
    clock.Sleep(300);
    if (stopsHere()) return;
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
  // Every close sets this flag before it clears Command; unlike a Command of
  // 0 it also means a close for a wake-up run before the worker's loop.
  const auto stopped = [this] { return Ctl->CloseRequested.load(); };
  return TimingFrame(
      Platform.priority, Platform.clock,
      [this](const PriorityGrant& grant) {
        if (priorityNoticeTraced_) return;
        // Saying so once per run is enough: the system will not change its mind
        // between attempts. Without a grant the pulses may come out longer.
        switch (grant.level) {
          case PriorityLevel::kRealTime:
            AddLog("Приоритет реального времени: " + grant.how);
            break;
          case PriorityLevel::kRaised:
            AddLog("Приоритет повышен: " + grant.how);
            break;
          case PriorityLevel::kNormal:
            AddLog("Приоритет реального времени недоступен");
            break;
        }
        priorityNoticeTraced_ = true;
      },
      stopped);
}

}  // namespace offaccel
