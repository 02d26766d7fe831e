#include "shell/core/HeadlessRun.h"

#include <chrono>
#include <string>
#include <thread>

#include "shell/core/EscapedText.h"
#include "shell/core/PortFailure.h"
#include "shell/core/StatusTexts.h"

namespace offaccel {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Length of the UTF-8 sequence starting at text[i], or 0 when it is invalid.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  uint32_t low = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, low = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, low = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, low = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  uint32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void PrintLine(std::ostream& out, std::string_view text) {
  out << SanitizedUtf8(WithLineFeeds(text)) << std::endl;  // flushed: progress is live
}

}  // namespace

std::string SanitizedUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

int HeadlessExitCode(uint8_t progress, int32_t linkStatus) {
  if (progress == prAll) return exitLearned;
  if (progress != 0) return exitNotConfirmed;
  if (linkStatus == lsNoEcu) return exitNoEcu;
  if (linkStatus == lsNoAdapter) return exitNoAdapter;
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
                                ctl.PortName.str());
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
    const std::string port = EscapedText(SanitizedUtf8(ctl.PortName.str()), false);
    err << SanitizedUtf8(PortFailureMessage(port, osError)) << std::flush;
    portFailureShown = true;
  };

  showPhase();
  ctl.SetCommandBits(cmdRun);  // Start
  while (ctl.RunRequested() && !stop.load() && !module.WorkerGone()) {
    std::this_thread::sleep_for(kPollInterval);
    showPhase();
    showPortFailure();
  }
  // A run that ended by itself still says goodbye to the ECU and closes the
  // port; a close now would cut the read of that last answer short.
  while (!stop.load() && !module.WorkerGone() && ctl.Phase.load() != phIdle) {
    std::this_thread::sleep_for(kPollInterval);
    showPortFailure();
  }
  // Exit: withdraws a run still going and lets the worker write its files.
  module.CloseAndWait();
  showPhase();
  // Attempts without a pause between them may fail faster than the polling
  // sees; the last one's error is still there.
  showPortFailure();

  const uint8_t progress = ctl.Progress.load();
  const int32_t linkStatus = ctl.LinkStatus.load();
  if (const auto outcome = OutcomeText(progress, linkStatus)) PrintLine(out, outcome->Text);
  // Learned corrections that did not reach the file outweigh any outcome:
  // the next run would start from the old ones.
  if (module.Worker() != nullptr && !module.Worker()->DevSetSaved()) {
    err << "offaccel: the timing corrections could not be written to \""
        << EscapedText(SanitizedUtf8(ctl.DevDir.str() + "dev.set")) << "\"." << std::endl;
    return exitDevSetNotWritten;
  }
  return HeadlessExitCode(progress, linkStatus);
}

}  // namespace offaccel
