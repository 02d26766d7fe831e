// Plays the desktop's policy service (org.freedesktop.PolicyKit1) on a
// private system bus: it answers RealtimeKit's authorisation checks as a
// desktop answers them for the user of the local session, granting the
// actions named on the command line and refusing every other.
//
//   grant_policy_service ACTION...
//
// Runs until it is killed or the bus goes away.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

std::set<std::string> granted;

int CheckAuthorization(sd_bus_message* call, void*, sd_bus_error*) {
  int r = sd_bus_message_skip(call, "(sa{sv})");
  const char* action = nullptr;
  if (r >= 0) r = sd_bus_message_read(call, "s", &action);
  if (r < 0) return r;
  const int grant = granted.count(action) != 0 ? 1 : 0;
  std::fprintf(stderr, "policy: %s %s\n", action, grant ? "granted" : "refused");
  // (is_authorized, is_challenge, details)
  return sd_bus_reply_method_return(call, "(bba{ss})", grant, 0, 0);
}

const sd_bus_vtable kAuthority[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", CheckAuthorization,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) granted.insert(argv[i]);
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r >= 0) {
    r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                 "org.freedesktop.PolicyKit1.Authority", kAuthority, nullptr);
  }
  if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.PolicyKit1", 0);
  if (r < 0) {
    std::fprintf(stderr, "policy: cannot serve on the system bus: %s\n", std::strerror(-r));
    return 1;
  }
  for (;;) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) break;
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
