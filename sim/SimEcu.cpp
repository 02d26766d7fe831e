/*
 * Plays the control unit's end of a simulated K-Line, driven by time stamps that the caller
 * supplies. Line edges feed a 5-baud address decoder and record a low pulse, while tester bytes
 * wait in a queue until their end time. RunUntil takes decisions, transmissions and received bytes
 * in time order, and a byte that completes a request leads through decoding to scheduled answers.
 * What is still to be sent or decided sits in one timer queue, so clearing it calls off pending
 * answers and wake-up decisions together. Generation counters make a timer that has been overtaken
 * do nothing when it fires.
 */
#include "sim/SimEcu.h"

#include <algorithm>
#include <cstdlib>

#include "sim/SimFrames.h"

namespace offaccel {

namespace {

using namespace std::chrono_literals;
using Time = SimEcu::Time;

constexpr Time kFiveBaudBit = 200ms;
constexpr Time kFiveBaudTolerance = 10ms;  // 5 % of a bit
constexpr Time kRestAfterRefusal = 300ms;
// A low pulse longer than this is no fast-initialisation attempt (a 5-baud bit is 200 ms).
constexpr Time kLongestFastLow = 100ms;
constexpr Time kFastLowNominal = 25ms;
constexpr Time kFastWakeUpNominal = 50ms;
// Bytes further apart than this belong to different frames.
constexpr Time kFrameBreak = 20ms;
// An ISO 9141 request carries no length: it ends when the line has been quiet this long.
constexpr Time kIso9141FrameEnd = 5ms;

constexpr uint8_t kStartCommunication = 0x81;
constexpr uint8_t kStopCommunication = 0x82;
constexpr uint8_t kNegative = 0x7F;
constexpr uint8_t kResponsePending = 0x78;

Time Abs(Time t) {
  return t < Time::zero() ? -t : t;
}

// The ECU's own answer to a request, before any scenario behaviour.
std::vector<uint8_t> NormalAnswer(const std::vector<uint8_t>& data) {
  const uint8_t sid = data[0];
  switch (sid) {
    case kStartCommunication:
      return {0xC1, 0xEA, 0x8F};
    case 0x3E:
      return {0x7E};
    case kStopCommunication:
      return {0xC2};
    case 0x31:
    case 0x32:
    case 0x33:
      // The positive answer is the service plus 0x40: {0x31, 0x04} gives {0x71, 0x04}. A request
      // without a second byte falls through to the refusal.
      if (data.size() >= 2 && data[1] == 0x04) return {static_cast<uint8_t>(sid + 0x40), 0x04};
      return {kNegative, sid, 0x12};  // only the local routine 04 exists
    default:
      return {kNegative, sid, 0x11};  // service not supported
  }
}

// Zero means that the refusal names the requested service itself; another value puts that service
// in its place.
uint8_t NegativeService(uint8_t sid, const SimServiceBehaviour& behaviour) {
  return behaviour.negativeService != 0 ? behaviour.negativeService : sid;
}

}  // namespace

// A byte is ten bits at 10400 bit/s, start and stop bit included, which the integer division makes
// 961538 ns.
SimEcu::SimEcu(SimScenario scenario, std::function<void(Time, uint8_t)> transmit)
    : scenario_(std::move(scenario)),
      transmit_(std::move(transmit)),
      byteTime_(std::chrono::nanoseconds(10 * 1'000'000'000LL / 10400)) {}

void SimEcu::LineLow(Time at) {
  lineLow_ = true;
  pulseFall_ = at;
  // A pulse counts only for the byte that follows it directly, so a new fall discards one not yet
  // judged.
  pulse_.reset();
  if (fiveBaud_.active) {
    FiveBaudEdge(at, false);
    return;
  }
  // The line falls from idle: whatever the ECU was doing, a wake-up may begin.
  ResetOutput();
  state_ = State::Asleep;
  frame_.clear();
  // After a rejected pattern the line must have been high for 300 ms before a fall counts as a
  // start bit; otherwise a later edge of the same pattern could begin a false address. Output and
  // state have been reset by then all the same.
  if (fiveBaud_.waitIdle && at - lastRise_ < kRestAfterRefusal) return;
  fiveBaud_ = FiveBaud{true, false, at, 0, 0, fiveBaud_.generation + 1};
  const unsigned generation = fiveBaud_.generation;
  // The stop bit must still be high just before its nominal end.
  timers_.emplace(at + 10 * kFiveBaudBit - kFiveBaudTolerance,
                  [this, generation] { FiveBaudDecide(generation); });
}

void SimEcu::LineHigh(Time at) {
  lineLow_ = false;
  lastRise_ = at;
  if (pulseFall_) pulse_ = std::make_pair(*pulseFall_, at);
  pulseFall_.reset();
  if (fiveBaud_.active) FiveBaudEdge(at, true);
}

// Rebuilds the address from edges alone, each rounded to the nearest bit boundary. A rise at 1004
// ms gives bit 5, 4 ms off, and passes; one at 1100 ms rounds to bit 6, 100 ms off, and is
// rejected. The 25 ms low of a fast wake-up is rejected here too, at its rise, but the pulse stays
// recorded for the next byte.
void SimEcu::FiveBaudEdge(Time at, bool nowHigh) {
  const Time offset = at - fiveBaud_.start;
  const auto bit = static_cast<int>((offset + kFiveBaudBit / 2) / kFiveBaudBit);
  const bool onTime = Abs(offset - bit * kFiveBaudBit) <= kFiveBaudTolerance;
  // An edge may not fall into the stop bit (index 9) other than by rising into it.
  if (!onTime || bit <= fiveBaud_.runStart || bit > 9 || (bit == 9 && !nowHigh)) {
    FiveBaudReject();
    return;
  }
  if (!nowHigh) {  // the run that ends here was high: its bits are ones
    for (int k = fiveBaud_.runStart; k < bit; ++k) fiveBaud_.bits |= 1u << k;
  }
  fiveBaud_.runStart = bit;
}

void SimEcu::FiveBaudReject() {
  fiveBaud_.active = false;
  fiveBaud_.waitIdle = true;
  ++fiveBaud_.generation;
}

// Runs 1990 ms after the start bit's fall. For address 0x10 the line rises at bit 5, falls at bit
// 6 and rises at bit 9, so bits 5 and 9 are set (0x220); shifting out the start bit and keeping
// eight bits drops the stop bit and leaves 0x10.
void SimEcu::FiveBaudDecide(unsigned generation) {
  if (generation != fiveBaud_.generation || !fiveBaud_.active) return;
  if (lineLow_) {  // no stop bit
    FiveBaudReject();
    return;
  }
  fiveBaud_.active = false;
  for (int k = fiveBaud_.runStart; k <= 9; ++k) fiveBaud_.bits |= 1u << k;
  // Counted before the address is compared, so a well-formed pattern for another address also uses
  // up one of the silent wake-ups.
  ++wakeUps_;
  const auto address = static_cast<uint8_t>(fiveBaud_.bits >> 1);
  if (!scenario_.accept5Baud || address != scenario_.ecuAddress ||
      wakeUps_ <= scenario_.silentWakeUps) {
    return;
  }
  const Time addressEnd = fiveBaud_.start + 10 * kFiveBaudBit;
  const uint8_t sync = scenario_.syncByte;
  const uint8_t kw1 = scenario_.kw1;
  const uint8_t kw2 = scenario_.kw2;
  Time end = Send(std::span(&sync, 1), addressEnd + scenario_.w1);
  end = Send(std::span(&kw1, 1), end + scenario_.w2);
  Send(std::span(&kw2, 1), end + scenario_.w3);
  state_ = State::AwaitInvertedKw2;
}

void SimEcu::TesterByte(uint8_t value, Time start, Time end) {
  received_.emplace(end, ReceivedByte{value, start});
}

void SimEcu::OnTesterByte(uint8_t value, Time start, Time end) {
  // The pulse is judged before the state is looked at, because this same byte is then the first
  // one of the StartCommunication request.
  if (pulse_) {
    const auto [fall, rise] = *pulse_;
    pulse_.reset();
    if (rise - fall < kLongestFastLow && start >= rise) EvaluateFastPulse(fall, rise, start);
  }
  switch (state_) {
    case State::Asleep:
      return;
    case State::AwaitInvertedKw2:
      // The complement is computed as an int, so without the cast back to eight bits it would
      // never equal the received byte. For 0x8F the expected value is 0x70.
      if (value == static_cast<uint8_t>(~scenario_.kw2)) {
        state_ = State::Session;
        if (scenario_.sendInvertedAddress) {
          const auto inverted = static_cast<uint8_t>(~scenario_.ecuAddress);
          Send(std::span(&inverted, 1), end + scenario_.w4);
        }
      } else {
        state_ = State::Asleep;
      }
      return;
    case State::AwaitStartCommunication:
    case State::Session:
      Assemble(value, start, end);
      return;
  }
}

// Without a tolerance, any pulse that gets here has acceptable timing. The attempt is counted even
// when refused, and with silentWakeUps at 2 the third attempt is the first that can succeed.
void SimEcu::EvaluateFastPulse(Time fall, Time rise, Time firstStart) {
  ++wakeUps_;
  const Time low = rise - fall;
  const Time wakeUp = firstStart - fall;  // TWUP: low plus high up to the first start bit
  const std::optional<SimFastTolerance>& tolerance = scenario_.fastTolerance;
  const bool timingOk = !tolerance || (Abs(low - kFastLowNominal) <= tolerance->low &&
                                       Abs(wakeUp - kFastWakeUpNominal) <= tolerance->wakeUp);
  const bool accepted = scenario_.acceptFast && timingOk && wakeUps_ > scenario_.silentWakeUps;
  state_ = accepted ? State::AwaitStartCommunication : State::Asleep;
  frame_.clear();
}

void SimEcu::Assemble(uint8_t value, Time start, Time end) {
  if (!frame_.empty() && start - lastByteEnd_ > kFrameBreak) frame_.clear();
  frame_.push_back(value);
  lastByteEnd_ = end;
  const SimFrameExtent extent = RequestExtent(frame_);
  switch (extent.kind) {
    case SimFrameExtent::NeedMore:
      return;
    case SimFrameExtent::Invalid:
      frame_.clear();
      return;
    case SimFrameExtent::Complete: {
      const std::vector<uint8_t> frame = std::move(frame_);
      frame_.clear();
      HandleFrame(frame, end);
      return;
    }
    case SimFrameExtent::EndsBySilence: {
      // Each further byte makes the earlier silence timer stale, so only the last one ends the
      // request. As bytes are seen at their end, the next one must end, not just start, less than
      // 5 ms after this one.
      const unsigned generation = ++silenceGeneration_;
      timers_.emplace(end + kIso9141FrameEnd, [this, generation] {
        if (generation != silenceGeneration_ || frame_.empty()) return;
        const std::vector<uint8_t> frame = std::move(frame_);
        frame_.clear();
        // The answer delay counts from the last byte's end, not from the moment the silence was
        // noticed.
        HandleFrame(frame, lastByteEnd_);
      });
      return;
    }
  }
}

// A frame dropped for its checksum or target leaves the state alone, so the tester may still
// repeat StartCommunication. Once a valid request is taken during start-up, anything but a
// positive answer to StartCommunication puts the unit back to sleep, and a new wake-up is needed.
void SimEcu::HandleFrame(std::span<const uint8_t> frame, Time end) {
  const auto request = DecodeRequest(frame);
  if (!request || !request->checksumOk || request->data.empty()) return;
  if (request->target && !request->functional && *request->target != scenario_.ecuAddress) return;
  if (request->source) testerAddress_ = *request->source;

  const uint8_t sid = request->data[0];
  const bool startingUp = state_ == State::AwaitStartCommunication;
  if (startingUp) state_ = State::Asleep;  // unless StartCommunication succeeds below
  if (startingUp && sid != kStartCommunication) return;

  const auto found = scenario_.services.find(sid);
  const SimServiceBehaviour behaviour =
      found != scenario_.services.end() ? found->second : SimServiceBehaviour{};
  if (behaviour.kind == SimServiceBehaviour::Silent) return;
  if (behaviour.answerFromAttempt > 0 && wakeUps_ < behaviour.answerFromAttempt) return;

  std::vector<uint8_t> finalData = NormalAnswer(request->data);
  if (behaviour.kind == SimServiceBehaviour::Negative) {
    finalData = {kNegative, NegativeService(sid, behaviour), behaviour.negativeCode};
  }
  ResetOutput();  // a new request ends whatever answer was still going on
  ScheduleAnswers(sid, behaviour, finalData, end);

  const bool finalPositive = finalData[0] != kNegative && behaviour.pendingCount >= 0;
  if (finalPositive && sid == kStartCommunication) state_ = State::Session;
  if (finalPositive && sid == kStopCommunication) state_ = State::Asleep;
}

void SimEcu::ScheduleAnswers(uint8_t sid, const SimServiceBehaviour& behaviour,
                             const std::vector<uint8_t>& finalData, Time requestEnd) {
  const auto frameOf = [&](const std::vector<uint8_t>& data) {
    return EncodeAnswer(scenario_.answerForm, testerAddress_, scenario_.responderAddress, data,
                        behaviour.wrongChecksum);
  };
  const std::vector<uint8_t> pending =
      frameOf({kNegative, NegativeService(sid, behaviour), kResponsePending});
  const std::vector<uint8_t> final = frameOf(finalData);
  const Time first = requestEnd + scenario_.answerDelay;
  // Must return before the count is converted to size_t below, where a negative number would
  // become an enormous length.
  if (behaviour.pendingCount < 0) {
    SchedulePendingForever(pending, first);
    return;
  }
  // Bursts of frames: frames of one burst follow each other closely, bursts are pendingGap apart.
  std::vector<std::vector<std::vector<uint8_t>>> bursts;
  const std::vector<std::vector<uint8_t>> pendings(static_cast<size_t>(behaviour.pendingCount),
                                                   pending);
  // With two pendings the bursts are, by default, pending, pending and final, each on its own;
  // with pendingSameRead one burst of pending, pending, final; with finalBeforePending, which
  // takes precedence, one burst of final, pending, pending.
  if (behaviour.finalBeforePending) {
    bursts.push_back({final});
    bursts.back().insert(bursts.back().end(), pendings.begin(), pendings.end());
  } else if (behaviour.pendingSameRead) {
    bursts.push_back(pendings);
    bursts.back().push_back(final);
  } else {
    for (const auto& p : pendings) bursts.push_back({p});
    bursts.push_back({final});
  }
  Time at = first;
  for (const auto& burst : bursts) {
    Time end = at;
    for (const auto& frame : burst) {
      end = Send(frame, at);
      at = end + scenario_.interByteTime;
    }
    at = end + scenario_.pendingGap;
  }
}

// Each round queues one frame and the timer for the next round, so the chain goes on until
// ResetOutput clears the queue.
void SimEcu::SchedulePendingForever(std::vector<uint8_t> frame, Time at) {
  const Time end = Send(frame, at);
  timers_.emplace(end + scenario_.pendingGap,
                  [this, frame = std::move(frame), next = end + scenario_.pendingGap] {
                    SchedulePendingForever(frame, next);
                  });
}

// Returns the nominal end of the last byte: three bytes take three byte times and two gaps. A
// delay behind an earlier frame is not included. At the start time all bytes are handed to
// transmit_ at once, each stamped with its own end.
Time SimEcu::Send(std::span<const uint8_t> bytes, Time start) {
  // A frame once begun goes out whole: only frames not yet begun can be called off.
  const Time length = static_cast<Time::rep>(bytes.size()) * (byteTime_ + scenario_.interByteTime) -
                      scenario_.interByteTime;
  timers_.emplace(start, [this, frame = std::vector<uint8_t>(bytes.begin(), bytes.end()), start] {
    // The ECU sends one frame at a time: a frame due while another is going out follows it.
    Time at = std::max(start, transmitterFree_);
    for (uint8_t value : frame) {
      transmit_(at + byteTime_, value);
      at += byteTime_ + scenario_.interByteTime;
    }
    transmitterFree_ = at;
  });
  return start + length;
}

// Call this before queuing anything new, since it would remove that as well. transmitterFree_ is
// kept, so a new answer still waits behind a frame already begun.
void SimEcu::ResetOutput() {
  timers_.clear();
  ++silenceGeneration_;
}

std::optional<Time> SimEcu::NextEventTime() const {
  std::optional<Time> next;
  if (!timers_.empty()) next = timers_.begin()->first;
  if (!received_.empty() && (!next || received_.begin()->first < *next)) {
    next = received_.begin()->first;
  }
  return next;
}

// Both queue heads are read afresh each round, because handling one event can add or remove others
// that are due by now.
void SimEcu::RunUntil(Time now) {
  for (;;) {
    const bool timerDue = !timers_.empty() && timers_.begin()->first <= now;
    const bool byteDue = !received_.empty() && received_.begin()->first <= now;
    if (!timerDue && !byteDue) return;
    // A decision or transmission of the ECU goes before a byte that ends at the same instant.
    if (timerDue && (!byteDue || timers_.begin()->first <= received_.begin()->first)) {
      // The timer is taken out of the queue before it runs, since its callback may clear the
      // queue: the silence timer does so through HandleFrame and ResetOutput, and would otherwise
      // destroy itself while running.
      auto node = timers_.extract(timers_.begin());
      node.mapped()();
    } else {
      auto node = received_.extract(received_.begin());
      OnTesterByte(node.mapped().value, node.mapped().start, node.key());
    }
  }
}

}  // namespace offaccel
