#include "platform/posix/SdBusRealtimeKit.h"

#include <systemd/sd-bus.h>

#include <cerrno>

namespace offaccel {

namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";

// The broker asks the desktop's policy service before it answers; a second
// covers that on a busy machine and bounds the wake-up's delay when the bus
// hangs. The request is made before the 300 ms of idle line, not during a pulse.
constexpr uint64_t kCallTimeoutUsec = 1'000'000;

// A message or error that frees itself.
struct Reply {
  sd_bus_message* message = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~Reply() {
    sd_bus_message_unref(message);
    sd_bus_error_free(&error);
  }
};

bool ReadProperty(sd_bus* bus, const char* name, char type, void* value) {
  Reply reply;
  if (sd_bus_call_method(bus, kService, kPath, "org.freedesktop.DBus.Properties", "Get",
                         &reply.error, &reply.message, "ss", kInterface, name) < 0) {
    return false;
  }
  const char contents[] = {type, '\0'};
  if (sd_bus_message_enter_container(reply.message, 'v', contents) < 0) return false;
  return sd_bus_message_read_basic(reply.message, type, value) > 0;
}

// One of the broker's requests about a thread; the sd-bus result.
template <class Value>
int CallOnThread(sd_bus* bus, const char* method, const char* signature, uint64_t tid,
                 Value value) {
  if (bus == nullptr) return -ENOTCONN;
  Reply reply;
  return sd_bus_call_method(bus, kService, kPath, kInterface, method, &reply.error, &reply.message,
                            signature, tid, value);
}

}  // namespace

SdBusRealtimeKit::~SdBusRealtimeKit() {
  Drop();
}

sd_bus* SdBusRealtimeKit::Bus() {
  if (bus_ != nullptr) return bus_;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
  bus_ = bus;
  return bus_;
}

void SdBusRealtimeKit::Drop() {
  bus_ = sd_bus_flush_close_unref(bus_);
}

std::optional<RealtimeKit::Limits> SdBusRealtimeKit::ReadLimits() {
  sd_bus* bus = Bus();
  if (bus == nullptr) return std::nullopt;
  Limits limits;
  if (!ReadProperty(bus, "MaxRealtimePriority", 'i', &limits.maxRealtimePriority) ||
      !ReadProperty(bus, "MinNiceLevel", 'i', &limits.minNiceLevel) ||
      !ReadProperty(bus, "RTTimeUSecMax", 'x', &limits.rtTimeUSecMax)) {
    Drop();
    return std::nullopt;
  }
  return limits;
}

bool SdBusRealtimeKit::MakeThreadRealtime(uint64_t tid, uint32_t priority) {
  return Granted(CallOnThread(Bus(), "MakeThreadRealtime", "tu", tid, priority));
}

bool SdBusRealtimeKit::MakeThreadHighPriority(uint64_t tid, int32_t nice) {
  return Granted(CallOnThread(Bus(), "MakeThreadHighPriority", "ti", tid, nice));
}

bool SdBusRealtimeKit::Granted(int result) {
  if (result >= 0) return true;
  // A refusal is an answer too; only a broken connection needs a new one.
  if (bus_ != nullptr && sd_bus_is_open(bus_) <= 0) Drop();
  return false;
}

}  // namespace offaccel
