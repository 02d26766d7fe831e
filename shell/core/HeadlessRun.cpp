#include "shell/core/HeadlessRun.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/EscapedText.h"
#include "platform/Utf8.h"
#include "shell/core/PortFailure.h"
#include "shell/core/StatusTexts.h"
#include "shell/core/WorkerFailures.h"

namespace offaccel {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

void PrintLine(std::ostream& out, std::string_view text) {
  out << SanitizedUtf8(WithLineFeeds(text)) << std::endl;  // flushed: progress is live
}

}  // namespace

int HeadlessExitCode(const TOutcomeFacts& facts) {
  if (facts.stoppedBeforeOutcome) return exitStopped;
  if (facts.progress == prAll) return exitLearned;
  if (facts.progress != 0) return exitNotConfirmed;
  if (facts.linkStatus == lsNoEcu) return exitNoEcu;
  if (facts.linkStatus == lsNoAdapter) return exitNoAdapter;
  return exitFailed;
}

int RunHeadless(const TCommandLine& args, TControlBlock& ctl, TModuleStartup& module,
                std::ostream& out, std::ostream& err, const std::atomic<bool>& stop) {
  const TStartupOutcome startup = module.FormCreate(args);
  if (startup.Message != TStartupOutcome::TMessage::None) {
    err << EscapedText(SanitizedUtf8(startup.MessageText)) << std::endl;
  }
  if (!startup.OfferStart) return exitStartupError;

  std::optional<std::string> shown;
  const auto showPhase = [&] {
    const auto text = PhaseText(ctl.Phase.load(), ctl.ExchangeDone.load(), ctl.ExchangeMs.load(),
                                OutsideText(ctl.PortName.str()));
    if (text && text != shown) {
      PrintLine(out, *text);
      shown = text;
    }
  };

  // The first failure of the port, with its reason, as soon as it is seen:
  // the retries that follow take a while, and the trace may be off.
  bool portFailureShown = false;
  const auto showPortFailure = [&] {
    const int32_t osError = ctl.OsError.load();
    if (osError == 0 || portFailureShown) return;
    const PortCall call = FailedCall(osError, ctl.OpenError.load());
    const std::string port = OutsideText(ctl.PortName.str());
    err << SanitizedUtf8(PortFailureMessage(port, osError, call)) << std::flush;
    portFailureShown = true;
  };

  // What the adapter is, once, as found; what it cannot do is the outcome's.
  bool adapterShown = false;
  const auto showAdapter = [&] {
    if (!adapterShown && ctl.AdapterKnown.load()) {
      PrintLine(out, "Адаптер: " + ctl.AdapterText.str());
      adapterShown = true;
    }
  };

  showPhase();
  ctl.SetCommandBits(cmdRun);  // Start
  while (ctl.RunRequested() && !stop.load() && !module.WorkerGone()) {
    std::this_thread::sleep_for(kPollInterval);
    showPhase();
    showAdapter();
    showPortFailure();
    out.flush();  // lines held for a slow reader go out as it reads
  }
  // A run that ended by itself still says goodbye to the ECU and closes the
  // port; a close now would cut the read of that last answer short.
  while (!stop.load() && !module.WorkerGone() && ctl.Phase.load() != phIdle) {
    std::this_thread::sleep_for(kPollInterval);
    showPortFailure();
  }
  // Exit: withdraws a run still going and lets the worker write its files.
  module.CloseAndWait();
  // Why a file was not written, where the worker's end of the run comes.
  err << WorkerFailureLines(module.Worker()) << std::flush;
  showAdapter();
  showPhase();
  // Attempts without a pause between them may fail faster than the polling
  // sees; the last one's error is still there.
  showPortFailure();

  const TOutcomeFacts facts = OutcomeFactsOf(ctl, stop.load());
  if (const auto outcome = OutcomeText(facts)) PrintLine(out, outcome->Text);
  // Learned corrections that did not reach the file outweigh any outcome:
  // the next run would start from the old ones.
  if (module.Worker() != nullptr && !module.Worker()->DevSetSaved()) {
    err << "offaccel: the timing corrections could not be written to \""
        << OutsidePath(ctl.DevDir.str() + "dev.set") << "\"." << std::endl;
    return exitDevSetNotWritten;
  }
  return HeadlessExitCode(facts);
}

}  // namespace offaccel
