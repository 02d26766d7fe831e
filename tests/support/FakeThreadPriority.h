#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ThreadPriority.h"

namespace offaccel {

// Records every priority and timer call in order, with the time of the call
// when a clock is attached. Can play a system that grants less, or nothing.
class FakeThreadPriority : public ThreadPriority {
 public:
  struct Call {
    std::string name;  // "raise", "restore", "begin", "end"
    std::chrono::nanoseconds at{0};
    friend bool operator==(const Call&, const Call&) = default;
  };

  explicit FakeThreadPriority(Clock* clock = nullptr) : clock_(clock) {}

  bool refuseRaise = false;
  // What a raise that is not refused grants.
  PriorityGrant grant{PriorityLevel::kRealTime, "SCHED_FIFO 80"};
  // How long the system takes to answer a raise (a broker asked over a slow
  // bus), on the attached clock; a stop ends the wait, with nothing granted.
  uint32_t answerMs = 0;

  PriorityGrant RaiseTimeCritical(const std::function<bool()>& stopped) override {
    Record("raise");
    if (answerMs > 0 && clock_ != nullptr &&
        !clock_->SleepUnless(answerMs, [&stopped] { return stopped && stopped(); })) {
      return {};
    }
    if (refuseRaise) return {};
    raised_ = true;
    return grant;
  }
  void RestoreNormal() override {
    Record("restore");
    raised_ = false;
  }
  void BeginFineTimer() override {
    Record("begin");
    fine_ = true;
  }
  void EndFineTimer() override {
    Record("end");
    fine_ = false;
  }

  const std::vector<Call>& Calls() const { return calls_; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Call& call : calls_) names.push_back(call.name);
    return names;
  }
  // True while the thread would run raised or with the fine timer.
  bool Raised() const { return raised_; }
  bool FineTimer() const { return fine_; }

 private:
  void Record(const char* name) {
    calls_.push_back({name, clock_ ? clock_->Now() : std::chrono::nanoseconds{0}});
  }

  Clock* clock_;
  std::vector<Call> calls_;
  bool raised_ = false;
  bool fine_ = false;
};

}  // namespace offaccel
