#pragma once
// The far side of an emulated port: the K-Line adapter and the simulator's
// ECU behind it, on the host's real clock. It receives the tester's bytes as
// qemu hands them over (unpaced: it paces them itself at the traced rate)
// and the line changes the guest's driver made (from qemu's trace), and
// sends back what adapter and ECU would: the echo, a 0x00 byte for each break,
// the ECU's answers at their times.
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QemuTrace.h"
#include "sim/SimCommandAdapter.h"
#include "sim/SimEcu.h"

namespace offaccel::drivers {

// What stands at the far side, named as the cases name it.
enum class FarSideMode {
  Silent,   // nothing comes back (no 12 V at the adapter)
  Echo,     // an adapter with no ECU behind it
  Command,  // an ELM327-type command adapter
  Ecu,      // adapter and the healthy ECU
  Unplug,   // the same, and the cable is pulled out once the exchange runs
};
bool ParseFarSideMode(const std::string& name, FarSideMode& mode);

class FarSide {
 public:
  using Send = std::function<void(const std::vector<uint8_t>&)>;
  // `send` writes to the tester; `note` takes one line of the far side's
  // own log (pulses as it measured them, the ECU's state).
  FarSide(FarSideMode mode, Send send, std::function<void(const std::string&)> note);

  // Bytes the tester wrote, as they reached the far side at `at`.
  void TesterBytes(const std::vector<uint8_t>& bytes, HostTime at);
  // A change of the line by the tester's driver.
  void Change(const LineChange& change);
  // Does everything due up to `upTo` (the far side runs a little behind the
  // clock, so that trace lines stamped earlier are in before it acts).
  void RunUntil(HostTime upTo);
  // True once the ECU is in session and the cable should now be pulled out.
  // Sends the echo of every byte whose stop bit is over by `now`: the
  // adapter's receiver hears the line, so the echo comes at the line's pace.
  void EchoUntil(HostTime now);
  bool WantsUnplug() const { return wantUnplug_; }
  void Unplugged() { wantUnplug_ = false, unplugged_ = true; }

 private:
  struct Queued {
    bool isByte;
    uint8_t value;
    HostTime end;  // bytes: when its stop bit is over
    LineChange change;
  };
  void Deliver(const Queued& item, HostTime start);
  void ByteAsLevels(uint8_t value, HostTime start);
  void CommandByte(uint8_t value);
  void Level(bool low, HostTime at);
  void NoteState();

  FarSideMode mode_;
  Send send_;
  std::function<void(const std::string&)> note_;
  std::unique_ptr<SimEcu> ecu_;
  SimCommandAdapter commandAdapter_;
  std::multimap<HostTime, Queued> queue_;
  std::multimap<HostTime, uint8_t> echo_;
  int32_t baud_ = 10400;
  HostTime lineFree_{};
  bool low_ = false;
  HostTime lastEdge_{};
  bool byteNoted_ = false;  // the first byte after each edge is noted
  SimEcu::State lastState_ = SimEcu::State::Asleep;
  bool wantUnplug_ = false;
  bool unplugged_ = false;
};

}  // namespace offaccel::drivers
