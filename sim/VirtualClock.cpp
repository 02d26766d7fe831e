#include "sim/VirtualClock.h"

#include <algorithm>

namespace offaccel {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

uint32_t VirtualClock::TickMs() {
  const auto ms = std::chrono::duration_cast<milliseconds>(now_).count();
  return startTick_ + static_cast<uint32_t>(ms);  // wraps modulo 2^32 like the system counter
}

void VirtualClock::Sleep(uint32_t ms) {
  sleeps_.push_back(ms);
  AdvanceTo(now_ + milliseconds(ms));
}

bool VirtualClock::SleepUnless(uint32_t ms, const std::function<bool()>& stopped) {
  sleeps_.push_back(ms);
  const nanoseconds end = now_ + milliseconds(ms);
  // Only a scheduled action can make `stopped` true: look after each one.
  while (!stopped()) {
    if (actions_.empty() || actions_.begin()->first > end) {
      AdvanceTo(end);
      return !stopped();
    }
    AdvanceTo(std::max(actions_.begin()->first, now_));
  }
  return false;
}

void VirtualClock::PreciseWait(int32_t ms) {
  preciseWaits_.push_back(ms);
  if (ms > 0) AdvanceTo(now_ + milliseconds(ms));
}

void VirtualClock::WaitUntil(nanoseconds deadline) {
  if (deadline > now_)
    AdvanceTo(deadline);
  else
    AdvanceTo(now_);  // still run actions that are due
}

void VirtualClock::Advance(nanoseconds by) {
  AdvanceTo(now_ + by);
}

void VirtualClock::At(nanoseconds at, std::function<void()> action) {
  actions_.emplace(at, std::move(action));
}

void VirtualClock::AdvanceTo(nanoseconds target) {
  // Actions may schedule further actions or read the clock: take them one by one.
  while (!actions_.empty() && actions_.begin()->first <= target) {
    auto node = actions_.extract(actions_.begin());
    if (node.key() > now_) now_ = node.key();
    node.mapped()();
  }
  if (target > now_) now_ = target;
}

}  // namespace offaccel
