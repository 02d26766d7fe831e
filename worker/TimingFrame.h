#pragma once
#include <functional>

#include "platform/Clock.h"
#include "platform/ThreadPriority.h"

namespace offaccel {

// The frame around each wake-up: the worker shapes the line at real-time
// priority and with the finest timer. Entered on construction (priority up,
// then the line stays released for 350 ms, the fine timer on for the last
// 50 of them) and left on destruction, so that no return and no exception
// leaves the priority raised or the fine timer on.
//
// A stop (`stopped`, may be empty) that comes while the priority is asked
// for, or during the released line before the wake-up, leaves the frame
// `Stopped`: the wake-up must not begin, and is not told of a grant that was
// never decided.
class TimingFrame {
 public:
  // `granted` learns what the system granted (possibly nothing: the wake-up
  // then goes on at normal priority).
  TimingFrame(ThreadPriority& priority, Clock& clock,
              const std::function<void(const PriorityGrant&)>& granted,
              const std::function<bool()>& stopped = {});
  ~TimingFrame();
  TimingFrame(const TimingFrame&) = delete;
  TimingFrame& operator=(const TimingFrame&) = delete;

  // True when a stop came before the wake-up could begin.
  bool Stopped() const { return stopped_; }

 private:
  void Leave();

  ThreadPriority& priority_;
  bool fineTimer_ = false;
  bool stopped_ = false;
};

}  // namespace offaccel
