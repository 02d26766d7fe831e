#pragma once
#include <cstdint>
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

  virtual ~RealtimeKit() = default;

  // The service's limits; nothing when there is no bus or no service.
  virtual std::optional<Limits> ReadLimits() = 0;
  // Each returns true when the service made the change to the thread.
  virtual bool MakeThreadRealtime(uint64_t tid, uint32_t priority) = 0;
  virtual bool MakeThreadHighPriority(uint64_t tid, int32_t nice) = 0;
};

}  // namespace offaccel
