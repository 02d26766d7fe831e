#include "worker/PulseJudge.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ErrorText.h"

namespace offaccel {

namespace {

// A correction mends a low phase that came out longer than asked as long as
// the next pulse can ask that much less: up to the whole nominal time. A
// busy host adds at most a few tens of milliseconds, rarely, never twice.
constexpr int64_t kFarMissMs = kPulseLowMs;

int64_t Miss(const BreakPulse& pulse) {
  return int64_t{pulse.measuredLowMs} - pulse.askedLowMs;
}

}  // namespace

BreakEvidence PulseJudge::Judge(const BreakPulse& pulse) {
  const bool farMiss = !pulse.madeLate && std::llabs(Miss(pulse)) > kFarMissMs;
  const bool repeated = farMiss && farMissBefore_;
  farMissBefore_ = farMiss && !pulse.answered;
  if (pulse.answered) return BreakEvidence::None;
  if (pulse.callError != 0) return BreakEvidence::FailedCall;
  if (pulse.clearCallMs > kSlowClearCallMs) return BreakEvidence::SlowClearCall;
  if (!pulse.pulseByte) return BreakEvidence::NoPulseByte;
  if (repeated) return BreakEvidence::FarMissRepeated;
  return BreakEvidence::None;
}

bool PulseJudge::Proves(BreakEvidence evidence) {
  return evidence == BreakEvidence::SlowClearCall || evidence == BreakEvidence::FailedCall;
}

std::string BreakEvidenceText(BreakEvidence evidence, const BreakPulse& pulse) {
  switch (evidence) {
    case BreakEvidence::None:
      break;
    case BreakEvidence::SlowClearCall:
      return "снятие break длилось " + std::to_string(pulse.clearCallMs) + " мс";
    case BreakEvidence::FailedCall:
      return "вызов break не выполнен: " + SystemErrorText(pulse.callError);
    case BreakEvidence::NoPulseByte:
      return "байт импульса не вернулся, а блок управления не ответил";
    case BreakEvidence::FarMissRepeated:
      return "отклонение " + std::to_string(Miss(pulse)) + " мс, как и у импульса перед ним";
  }
  return {};
}

bool PulseJudge::LowTimeIsTheModules(const BreakPulse& pulse) {
  return pulse.callError == 0 && pulse.clearCallMs <= kSlowClearCallMs && !pulse.madeLate &&
         std::llabs(Miss(pulse)) <= kFarMissMs;
}

uint32_t PulseJudge::BytePulseLowMs(int32_t baud, uint32_t writeToRestoreMs) {
  // Start bit and eight zero bits.
  const uint32_t nineBitsMs =
      baud > 0 ? static_cast<uint32_t>((9'000 + baud / 2) / baud) : writeToRestoreMs;
  return std::min(nineBitsMs, writeToRestoreMs);
}

bool PulseJudge::BytePulseWhole(uint32_t lowMs) {
  // The ms counter may read one short.
  return lowMs + 1 >= static_cast<uint32_t>(kPulseLowMs);
}

}  // namespace offaccel
