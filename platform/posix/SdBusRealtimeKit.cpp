#include "platform/posix/SdBusRealtimeKit.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace offaccel {

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";
constexpr const char* kStandardSystemBus = "unix:path=/run/dbus/system_bus_socket";

// How often a stop is looked for while the bus is silent.
constexpr nanoseconds kLook = std::chrono::milliseconds(20);

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

uint64_t MicrosecondsLeft(const RealtimeKit::Bound& bound) {
  const auto left = std::chrono::ceil<microseconds>(bound.end - steady_clock::now()).count();
  return static_cast<uint64_t>(std::max<int64_t>(left, 1));
}

// Lets the connection make progress (connect, authenticate, greet, read
// replies) until `done` holds. False when the bound ended first or the
// connection broke.
template <class Done>
bool DriveUntil(sd_bus* bus, const RealtimeKit::Bound& bound, const Done& done) {
  for (;;) {
    if (done()) return true;
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return false;
    if (processed > 0) continue;  // there may be more to do before waiting
    if (bound.Over()) return false;
    const nanoseconds slice = std::min<nanoseconds>(bound.end - steady_clock::now(), kLook);
    const auto usec = std::chrono::ceil<microseconds>(slice).count();
    if (sd_bus_wait(bus, static_cast<uint64_t>(std::max<int64_t>(usec, 1))) < 0) return false;
  }
}

// What became of one request.
struct Answer {
  bool answered = false;  // false: no reply within the bound, or the connection broke
  Message reply;          // null for an error reply (a refusal)
};

struct PendingReply {
  bool done = false;
  Message reply;

  static int Take(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<PendingReply*>(userdata);
    self->done = true;
    if (sd_bus_message_is_method_error(message, nullptr) == 0) {
      self->reply.reset(sd_bus_message_ref(message));
    }
    return 1;
  }
};

template <class... Args>
Answer Call(sd_bus* bus, const RealtimeKit::Bound& bound, const char* interface, const char* member,
            const char* signature, Args... args) {
  sd_bus_message* made = nullptr;
  if (sd_bus_message_new_method_call(bus, &made, kService, kPath, interface, member) < 0) {
    return {};
  }
  const Message call(made);
  if (sd_bus_message_append(call.get(), signature, args...) < 0) return {};
  PendingReply pending;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_async(bus, &slot, call.get(), &PendingReply::Take, &pending,
                        MicrosecondsLeft(bound)) < 0) {
    return {};
  }
  const bool answered = DriveUntil(bus, bound, [&pending] { return pending.done; });
  // A reply that comes after the bound finds nobody waiting for it.
  sd_bus_slot_unref(slot);
  return {answered, std::move(pending.reply)};
}

bool ReadProperty(sd_bus* bus, const RealtimeKit::Bound& bound, const char* name, char type,
                  void* value) {
  const Answer answer =
      Call(bus, bound, "org.freedesktop.DBus.Properties", "Get", "ss", kInterface, name);
  if (answer.reply == nullptr) return false;
  const char contents[] = {type, '\0'};
  if (sd_bus_message_enter_container(answer.reply.get(), 'v', contents) < 0) return false;
  return sd_bus_message_read_basic(answer.reply.get(), type, value) > 0;
}

std::string SystemBusAddress() {
  // As sd-bus itself reads it: not from the environment of a process that
  // runs with more privilege than its caller.
  const char* address = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address != nullptr && *address != '\0' ? address : kStandardSystemBus;
}

}  // namespace

SdBusRealtimeKit::SdBusRealtimeKit() : SdBusRealtimeKit(SystemBusAddress()) {}

SdBusRealtimeKit::SdBusRealtimeKit(std::string address) : address_(std::move(address)) {}

SdBusRealtimeKit::~SdBusRealtimeKit() {
  Drop();
}

sd_bus* SdBusRealtimeKit::Bus(const Bound& bound) {
  if (bound.Over()) return nullptr;
  if (bus_ == nullptr) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    // The socket is connected without blocking; the authentication and the
    // bus's greeting are only queued here, and driven below.
    if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_negotiate_fds(bus, 0) < 0 || sd_bus_start(bus) < 0) {
      sd_bus_close_unref(bus);
      return nullptr;
    }
    bus_ = bus;
  }
  if (!DriveUntil(bus_, bound, [this] { return sd_bus_is_ready(bus_) > 0; })) {
    Drop();
    return nullptr;
  }
  return bus_;
}

void SdBusRealtimeKit::Drop() {
  // Closed without flushing: a flush waits for the handshake and for a peer
  // that reads, without a time-out of its own.
  bus_ = sd_bus_close_unref(bus_);
}

std::optional<RealtimeKit::Limits> SdBusRealtimeKit::ReadLimits(const Bound& bound) {
  sd_bus* bus = Bus(bound);
  if (bus == nullptr) return std::nullopt;
  Limits limits;
  if (!ReadProperty(bus, bound, "MaxRealtimePriority", 'i', &limits.maxRealtimePriority) ||
      !ReadProperty(bus, bound, "MinNiceLevel", 'i', &limits.minNiceLevel) ||
      !ReadProperty(bus, bound, "RTTimeUSecMax", 'x', &limits.rtTimeUSecMax)) {
    Drop();
    return std::nullopt;
  }
  return limits;
}

bool SdBusRealtimeKit::MakeThreadRealtime(uint64_t tid, uint32_t priority, const Bound& bound) {
  sd_bus* bus = Bus(bound);
  if (bus == nullptr) return false;
  const Answer answer = Call(bus, bound, kInterface, "MakeThreadRealtime", "tu", tid, priority);
  // A refusal is an answer too; only a connection that broke or hung goes.
  if (!answer.answered) Drop();
  return answer.reply != nullptr;
}

bool SdBusRealtimeKit::MakeThreadHighPriority(uint64_t tid, int32_t nice, const Bound& bound) {
  sd_bus* bus = Bus(bound);
  if (bus == nullptr) return false;
  const Answer answer = Call(bus, bound, kInterface, "MakeThreadHighPriority", "ti", tid, nice);
  if (!answer.answered) Drop();
  return answer.reply != nullptr;
}

}  // namespace offaccel
