#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace offaccel {

// The desktop's real-time broker (org.freedesktop.RealtimeKit1 on the system
// bus), which grants an ordinary user's thread a real-time policy or a better
// nice level within its own limits. Behind an interface so that the ladder
// can be tested against the service's answers without a bus.
class RealtimeKit {
 public:
  struct Limits {
    int32_t maxRealtimePriority = 0;
    int32_t minNiceLevel = 0;
    int64_t rtTimeUSecMax = 0;  // the process's hard RLIMIT_RTTIME must not exceed it
  };

  // How long one conversation with the broker may last in all (connecting,
  // authenticating and every request of it), and what cuts it short: a bus
  // that accepts and never answers must not hold the wake-up, nor a stop.
  struct Bound {
    std::chrono::steady_clock::time_point end;
    std::function<bool()> stopped;  // may be empty: nothing stops it

    bool Stopped() const { return stopped && stopped(); }
    bool Over() const { return Stopped() || std::chrono::steady_clock::now() >= end; }
  };

  virtual ~RealtimeKit() = default;

  // The service's limits; nothing when there is no bus, no service, or no
  // answer within the bound.
  virtual std::optional<Limits> ReadLimits(const Bound& bound) = 0;
  // Each returns true when the service made the change to the thread within
  // the bound.
  virtual bool MakeThreadRealtime(uint64_t tid, uint32_t priority, const Bound& bound) = 0;
  virtual bool MakeThreadHighPriority(uint64_t tid, int32_t nice, const Bound& bound) = 0;
};

}  // namespace offaccel
