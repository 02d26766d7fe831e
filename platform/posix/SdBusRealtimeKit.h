#pragma once
#include "platform/posix/RealtimeKit.h"

struct sd_bus;

namespace offaccel {

// RealtimeKit through libsystemd's D-Bus client on the system bus (the
// address in DBUS_SYSTEM_BUS_ADDRESS where set). The connection is opened on
// first use and dropped after any failure, so a bus that comes back later is
// found again. Every call is bounded: a wake-up never waits on a hung bus.
class SdBusRealtimeKit : public RealtimeKit {
 public:
  SdBusRealtimeKit() = default;
  ~SdBusRealtimeKit() override;
  SdBusRealtimeKit(const SdBusRealtimeKit&) = delete;
  SdBusRealtimeKit& operator=(const SdBusRealtimeKit&) = delete;

  std::optional<Limits> ReadLimits() override;
  bool MakeThreadRealtime(uint64_t tid, uint32_t priority) override;
  bool MakeThreadHighPriority(uint64_t tid, int32_t nice) override;

 private:
  sd_bus* Bus();
  void Drop();
  bool Granted(int result);  // and drops a connection that broke

  sd_bus* bus_ = nullptr;
};

}  // namespace offaccel
