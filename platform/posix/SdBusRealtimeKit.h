#pragma once
#include <string>

#include "platform/posix/RealtimeKit.h"

struct sd_bus;

namespace offaccel {

// RealtimeKit through libsystemd's D-Bus client on the system bus. Nothing of
// it waits on its own: the connection, the authentication and each request
// are driven here, within the conversation's bound, so a bus that accepts and
// never answers (or stops halfway through the authentication) costs the
// bound, not sd-bus's own 90 s handshake time-out. The connection is opened
// on first use and dropped after a failure.
class SdBusRealtimeKit : public RealtimeKit {
 public:
  // The system bus: DBUS_SYSTEM_BUS_ADDRESS where set (and the process is not
  // running with more privilege than its caller), else the standard socket.
  SdBusRealtimeKit();
  // A bus at `address` in D-Bus form ("unix:path=...").
  explicit SdBusRealtimeKit(std::string address);
  ~SdBusRealtimeKit() override;
  SdBusRealtimeKit(const SdBusRealtimeKit&) = delete;
  SdBusRealtimeKit& operator=(const SdBusRealtimeKit&) = delete;

  std::optional<Limits> ReadLimits(const Bound& bound) override;
  bool MakeThreadRealtime(uint64_t tid, uint32_t priority, const Bound& bound) override;
  bool MakeThreadHighPriority(uint64_t tid, int32_t nice, const Bound& bound) override;

 private:
  // The connection, authenticated and greeted; null when that failed or the
  // bound ended first.
  sd_bus* Bus(const Bound& bound);
  void Drop();

  std::string address_;
  sd_bus* bus_ = nullptr;
};

}  // namespace offaccel
