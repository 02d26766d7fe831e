#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "sim/SimScenario.h"

namespace offaccel {

// The ECU at the far end of the K-Line, driven by what the tester does on the
// line (levels and bytes, with their times). It keeps its own timetable of
// decisions and transmissions; whoever runs it calls RunUntil with the current
// time before handing it anything that happens at that time.
class SimEcu {
 public:
  using Time = std::chrono::nanoseconds;
  enum class State { Asleep, AwaitInvertedKw2, AwaitStartCommunication, Session };

  // `transmit` receives every byte the ECU sends, with the time its last bit has passed.
  SimEcu(SimScenario scenario, std::function<void(Time, uint8_t)> transmit);
  SimEcu(const SimEcu&) = delete;
  SimEcu& operator=(const SimEcu&) = delete;

  // Duration of one character (start bit, 8 data bits, stop bit) at the line rate.
  void SetByteTime(Time byteTime) { byteTime_ = byteTime; }

  void LineLow(Time at);
  void LineHigh(Time at);
  // A byte of the tester on the line: its start bit at `start`, its stop bit over at `end`.
  void TesterByte(uint8_t value, Time start, Time end);

  // The next instant at which the ECU does something, if any.
  std::optional<Time> NextEventTime() const;
  // Does everything due at or before `now`, in time order.
  void RunUntil(Time now);

  State state() const { return state_; }
  // Wake-ups seen so far: fast pulses followed by a byte and complete 5-baud
  // addresses, whether accepted or not.
  int WakeUps() const { return wakeUps_; }

 private:
  struct ReceivedByte {
    uint8_t value;
    Time start;
  };

  void OnTesterByte(uint8_t value, Time start, Time end);
  void FiveBaudEdge(Time at, bool nowHigh);
  void FiveBaudReject();
  void FiveBaudDecide(unsigned generation);
  void EvaluateFastPulse(Time fall, Time rise, Time firstStart);
  void Assemble(uint8_t value, Time start, Time end);
  void HandleFrame(std::span<const uint8_t> frame, Time end);
  void ScheduleAnswers(uint8_t sid, const SimServiceBehaviour& behaviour,
                       const std::vector<uint8_t>& finalData, Time requestEnd);
  void SchedulePendingForever(std::vector<uint8_t> frame, Time at);
  // Queues the bytes from `start` on; returns when the last one is over.
  Time Send(std::span<const uint8_t> bytes, Time start);
  // Drops every queued decision and transmission (a new wake-up or request).
  void ResetOutput();

  SimScenario scenario_;
  std::function<void(Time, uint8_t)> transmit_;
  Time byteTime_;
  State state_ = State::Asleep;
  int wakeUps_ = 0;
  uint8_t testerAddress_ = 0xF1;
  Time transmitterFree_{};  // when the ECU's last frame has gone out  // learned from each request
                            // that names its source

  std::multimap<Time, ReceivedByte> received_;
  std::multimap<Time, std::function<void()>> timers_;

  // Line level and the current 5-baud character.
  bool lineLow_ = false;
  Time lastRise_{};
  struct FiveBaud {
    bool active = false;
    bool waitIdle = false;  // after a refused pattern, until the line has rested
    Time start{};
    int runStart = 0;  // bit index where the current level began
    unsigned bits = 0;
    unsigned generation = 0;
  } fiveBaud_;

  // The fast-initialisation pulse: when the line fell, and the last whole pulse.
  std::optional<Time> pulseFall_;
  std::optional<std::pair<Time, Time>> pulse_;

  // The request frame being received.
  std::vector<uint8_t> frame_;
  Time lastByteEnd_{};
  unsigned silenceGeneration_ = 0;
};

}  // namespace offaccel
