#include "FarSide.h"

#include <cmath>
#include <cstdio>

#include "sim/NamedScenarios.h"

namespace offaccel::drivers {

namespace {

using namespace std::chrono_literals;

// The ECU's line rate, as the device's "dev.ini" names it.
constexpr int32_t kEcuBaud = 10400;

HostTime CharacterTime(int32_t baud) {
  return HostTime(10'000'000'000LL / baud);
}
HostTime BitTime(int32_t baud) {
  return HostTime(1'000'000'000LL / baud);
}
bool SameRate(int32_t a, int32_t b) {
  return std::abs(a - b) * 50 <= b;  // within 2 %, as a UART samples
}
std::string Millis(HostTime t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(t.count()) / 1e6);
  return text;
}

std::string ToHex(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

const char* StateName(SimEcu::State state) {
  switch (state) {
    case SimEcu::State::Asleep:
      return "asleep";
    case SimEcu::State::AwaitInvertedKw2:
      return "awake (5-baud address accepted)";
    case SimEcu::State::AwaitStartCommunication:
      return "awake (fast pulse accepted)";
    case SimEcu::State::Session:
      return "in session";
  }
  return "?";
}

}  // namespace

bool ParseFarSideMode(const std::string& name, FarSideMode& mode) {
  static const std::map<std::string, FarSideMode> kModes = {{"silent", FarSideMode::Silent},
                                                            {"echo", FarSideMode::Echo},
                                                            {"command", FarSideMode::Command},
                                                            {"ecu", FarSideMode::Ecu},
                                                            {"unplug", FarSideMode::Unplug}};
  const auto found = kModes.find(name);
  if (found == kModes.end()) return false;
  mode = found->second;
  return true;
}

FarSide::FarSide(FarSideMode mode, Send send, std::function<void(const std::string&)> note)
    : mode_(mode), send_(std::move(send)), note_(std::move(note)) {
  if (mode_ != FarSideMode::Ecu && mode_ != FarSideMode::Unplug) return;
  SimScenario scenario = *NamedScenario("SIM");
  ecu_ = std::make_unique<SimEcu>(scenario, [this](SimEcu::Time, uint8_t value) {
    // The ECU's byte is over on the line now: the adapter's receiver has it.
    send_({value});
  });
  ecu_->SetByteTime(CharacterTime(kEcuBaud));
}

void FarSide::TesterBytes(const std::vector<uint8_t>& bytes, HostTime at) {
  if (mode_ == FarSideMode::Silent) return;
  for (uint8_t value : bytes) {
    const HostTime start = std::max(at, lineFree_);
    lineFree_ = start + CharacterTime(baud_);
    queue_.emplace(start, Queued{true, value, lineFree_, {}});
    // The adapter's receiver hears its own line (a command adapter echoes
    // only what it understood, when it has understood it).
    if (mode_ != FarSideMode::Command) echo_.emplace(lineFree_, value);
  }
}

void FarSide::Change(const LineChange& change) {
  if (mode_ == FarSideMode::Silent) return;
  queue_.emplace(change.at, Queued{false, 0, change.at, change});
}

// A command adapter understands only characters at its own rate, taken in
// time order with the rate changes the trace stamped.
void FarSide::CommandByte(uint8_t value) {
  if (!SameRate(baud_, SimCommandAdapter::kBaud)) return;
  const std::vector<uint8_t> reply = commandAdapter_.Receive(value);
  if (!reply.empty()) send_(reply);
}

void FarSide::EchoUntil(HostTime now) {
  std::vector<uint8_t> due;
  while (!echo_.empty() && echo_.begin()->first <= now) {
    due.push_back(echo_.begin()->second);
    echo_.erase(echo_.begin());
  }
  if (!due.empty()) send_(due);
}

void FarSide::RunUntil(HostTime upTo) {
  while (!queue_.empty() && queue_.begin()->first <= upTo) {
    const auto [start, item] = *queue_.begin();
    queue_.erase(queue_.begin());
    if (ecu_) ecu_->RunUntil(start);
    Deliver(item, start);
    NoteState();
  }
  if (ecu_) ecu_->RunUntil(upTo);
  NoteState();
}

void FarSide::Deliver(const Queued& item, HostTime start) {
  if (!item.isByte && mode_ == FarSideMode::Command) {
    if (item.change.kind == LineChange::Rate) baud_ = item.change.baud;
    return;
  }
  if (mode_ == FarSideMode::Command) {
    CommandByte(item.value);
    return;
  }
  if (!item.isByte) {
    switch (item.change.kind) {
      case LineChange::BreakOn:
        Level(true, start);
        break;
      case LineChange::BreakOff:
        Level(false, start);
        // The adapter's receiver reads the long low as one 0x00 byte.
        send_({0x00});
        break;
      case LineChange::Rate:
        baud_ = item.change.baud;
        note_("rate " + std::to_string(baud_));
        break;
      default:
        break;
    }
    return;
  }
  if (!ecu_) return;
  if (!byteNoted_ && lastEdge_.count() != 0) {
    note_("first byte " + ToHex(item.value) + " " + Millis(start - lastEdge_) +
          " ms after the last edge" + (low_ ? ", while the line is low" : ""));
    byteNoted_ = true;
  }
  if (low_) return;
  if (SameRate(baud_, kEcuBaud)) {
    ecu_->TesterByte(item.value, start, item.end);
  } else {
    ByteAsLevels(item.value, start);
  }
}

// A byte at another rate than the ECU's reaches it as levels only: its start
// bit and data bits low or high, its stop bit high (a 0x00 byte at 360 bit/s
// is a 25 ms pulse).
void FarSide::ByteAsLevels(uint8_t value, HostTime start) {
  const HostTime bit = BitTime(baud_);
  Level(true, start);
  for (int k = 0; k < 8; ++k) Level(((value >> k) & 1) == 0, start + bit * (k + 1));
  Level(false, start + bit * 9);
}

void FarSide::Level(bool low, HostTime at) {
  if (low == low_) return;
  const HostTime lasted = at - lastEdge_;
  if (lastEdge_.count() != 0 && lasted < 2s)
    note_((low ? "high " : "low ") + Millis(lasted) + " ms");
  low_ = low;
  lastEdge_ = at;
  byteNoted_ = false;
  if (!ecu_) return;
  if (low) {
    ecu_->LineLow(at);
  } else {
    ecu_->LineHigh(at);
  }
}

void FarSide::NoteState() {
  if (!ecu_ || ecu_->state() == lastState_) return;
  lastState_ = ecu_->state();
  note_(std::string("ecu ") + StateName(lastState_));
  if (lastState_ == SimEcu::State::Session && mode_ == FarSideMode::Unplug && !unplugged_) {
    wantUnplug_ = true;
  }
}

}  // namespace offaccel::drivers
