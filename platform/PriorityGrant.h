#pragma once
#include <string>

namespace offaccel {

// How much the system raised the calling thread for line timing.
enum class PriorityLevel {
  kNormal,    // nothing granted: ordinary time sharing
  kRaised,    // a better nice level, still time sharing
  kRealTime,  // a real-time policy (or Windows' time-critical priority)
};

// What one request for time-critical priority got, and by which way: the
// trace names it, so a slow pulse can be told apart from a refused grant.
struct PriorityGrant {
  PriorityLevel level = PriorityLevel::kNormal;
  std::string how;  // e.g. "SCHED_FIFO 80", "RealtimeKit nice -15"; empty when normal

  bool Granted() const { return level != PriorityLevel::kNormal; }
};

}  // namespace offaccel
