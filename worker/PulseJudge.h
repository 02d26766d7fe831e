#pragma once
#include <cstdint>
#include <string>

namespace offaccel {

// What one fast-initialisation pulse made by break showed.
struct BreakPulse {
  int32_t askedLowMs = 0;
  uint32_t measuredLowMs = 0;  // between the stamps after the set and the clear call
  uint32_t clearCallMs = 0;    // how long the clear call itself took
  int callError = 0;           // the system error of a failed break call (0: none failed)
  bool pulseByte = true;       // a byte came back ahead of the echo
  bool answered = false;       // the ECU answered
  // The system let the module make an edge or the request too late for
  // the ECU's tolerance: what the pulse showed is the host's, not the line's.
  bool madeLate = false;
};

// What shows that the line's low phase is not the break the module timed.
enum class BreakEvidence {
  None,
  // The clear call returned only long after it was made: the driver sends a
  // slow NUL for a break (a CH34x without a break register on Linux) and
  // the line was low for as long as that takes, whatever was asked.
  SlowClearCall,
  FailedCall,  // a break call failed
  // No byte came back for the break and the ECU did not answer: the break
  // may never have reached the line.
  NoPulseByte,
  // The low phase missed the asked time by more than a correction can mend,
  // at this pulse and the one before.
  FarMissRepeated,
};

// The evidence in the words the trace and the adapter check both use:
// "the clear call took 171 ms".
std::string BreakEvidenceText(BreakEvidence evidence, const BreakPulse& pulse);

// Judges the module's break pulses, one run's pulses in order, for the
// learning run and the adapter check alike, so that the two always reach the
// same verdict on an adapter. A host late by many milliseconds (an ordinary
// user under load) makes no evidence: a late wake-up lengthens a pulse by
// less than a correction mends, and never twice by more.
class PulseJudge {
 public:
  // After each break pulse; evidence only where the ECU did not answer.
  BreakEvidence Judge(const BreakPulse& pulse);
  // Forgets the pulses before (a new run, or the break taken up again).
  void Reset() { farMissBefore_ = false; }

  // True when the evidence proves the break unusable for good, not merely
  // doubtful (then the break is taken up again when byte pulses bring no
  // answer either).
  static bool Proves(BreakEvidence evidence);
  // True when the pulse's low time is the module's own doing, so that its
  // miss may become the correction of the next pulse: no call failed or
  // waited for the chip, the system made nothing late, and the miss is one
  // a correction can mend.
  static bool LowTimeIsTheModules(const BreakPulse& pulse);

  // A byte pulse's low phase lasts nine bit times at the rate the chip runs
  // at, and not beyond the moment the rate went back: whether it can have
  // been the pulse's 25 ms.
  static uint32_t BytePulseLowMs(int32_t baud, uint32_t writeToRestoreMs);
  static bool BytePulseWhole(uint32_t lowMs);

 private:
  bool farMissBefore_ = false;
};

// The fast-initialisation pulse's nominal low time, and how long a clear
// call may take before it shows a break the chip makes by itself.
inline constexpr int32_t kPulseLowMs = 25;
inline constexpr uint32_t kSlowClearCallMs = 50;
// The line rests this long before a pulse is made again (W5 of ISO 14230-2).
inline constexpr uint32_t kRestBeforePulseMs = 300;

}  // namespace offaccel
