#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Clock.h"

namespace offaccel::test {

// Runs actions at given times of a real clock, on a thread of its own: the
// peer's side of a line under test, acting while the test's thread reads.
// Actions still due when it is destroyed are dropped.
class RealClockSchedule {
 public:
  explicit RealClockSchedule(Clock& clock) : clock_(clock), thread_([this] { Run(); }) {}
  ~RealClockSchedule() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  RealClockSchedule(const RealClockSchedule&) = delete;
  RealClockSchedule& operator=(const RealClockSchedule&) = delete;

  // Runs `action` once `clock` has reached `at` (at once when it has).
  void At(std::chrono::nanoseconds at, std::function<void()> action) {
    {
      std::lock_guard lock(mutex_);
      due_.emplace(at, std::move(action));
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
      if (due_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const std::chrono::nanoseconds next = due_.begin()->first;
      const std::chrono::nanoseconds now = clock_.Now();
      if (now < next) {
        // Woken early by a new action or the end; the loop looks again.
        wake_.wait_for(lock, next - now);
        continue;
      }
      std::function<void()> action = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      lock.unlock();
      action();
      lock.lock();
    }
  }

  Clock& clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::nanoseconds, std::function<void()>> due_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace offaccel::test
