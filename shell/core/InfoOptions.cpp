/*
 * Sorts the first word of a command line into three groups: a request for text, which is printed;
 * an unknown option, which is refused with a hint; and anything else, which goes back to the
 * caller as an empty result. Answers and complaints go to separate streams, so a script capturing
 * the answers finds no error text among them. No state is kept between calls.
 */
#include "shell/core/InfoOptions.h"

#include <string>

#include "platform/EscapedText.h"
#include "platform/Utf8.h"

namespace offaccel {

namespace {

// Longer option names than this are cut in the error message.
constexpr std::size_t kShownOptionCharacters = 64;

// Text asked for that did not arrive is a failure, as with the usual tools:
// a script must not take an empty or cut answer for the whole. The stream
// says "write error" as it ends.
int Answer(std::string_view text, std::ostream& out) {
  // The flush has to precede the test below: text still sitting in the buffer leaves the stream
  // good, so a full disk would go unnoticed.
  out << text << std::flush;
  return out ? 0 : exitWriteError;
}

}  // namespace

// The view points at a string literal and so stays valid for good. The statuses in the text are
// plain prose: a change to the exit constants must be repeated here by hand.
std::string_view UsageText() {
  return "Usage: offaccel <port> <trace> <devdir>/\n"
         "       offaccel --headless <port> <trace> <devdir>/\n"
         "       offaccel --check-adapter <port>\n"
         "       offaccel --help | --version\n"
         "\n"
         "Runs the accelerator-pedal released-position learning \"OFF ACCEL PO SIG\" on an\n"
         "engine control unit over a K-Line adapter, as a host diagnostic application\n"
         "starts it: one small window, Start runs up to ten attempts.\n"
         "\n"
         "  <port>           the adapter's serial port: ttyUSB0 or /dev/ttyUSB0 (COM3 on\n"
         "                   Windows); SIM or SIM:<scenario> for the simulated adapter and ECU\n"
         "  <trace>          01 keeps a millisecond trace in the host's LOG folder\n"
         "  <devdir>/        the device folder with dev.ini and dev.set, ending with a\n"
         "                   path separator\n"
         "  --headless       runs the learning at once, without a window, and prints\n"
         "                   its progress and outcome\n"
         "  --check-adapter  judges the adapter on <port> without a car\n"
         "  --help, -h       prints this text\n"
         "  --version        prints the module's version\n"
         "\n"
         "Exit statuses of --headless: 0 learned, 2 not confirmed, 3 no ECU, 4 no\n"
         "adapter, 5 the port failed, the adapter cannot work with the ECU, or no answer\n"
         "could be read, 6 start-up error (any: dev.ini, dev.set, the device folder, the\n"
         "worker thread), 7 another module runs, 8 dev.set not written, 11 stopped before\n"
         "an outcome.\n"
         "Of --check-adapter: 0 a wake-up can work, 9 none can, 10 cannot judge (no\n"
         "echo), 11 stopped before a verdict, 5 the port failed, 7 another module runs.\n"
         "Of the window: 0; 6 when a stop signal ends a start-up message.\n"
         "Without a display and without --headless: 1. An unknown option: 64.\n"
         "--help or --version that cannot write: 74.\n";
}

std::optional<int> AnswerInfoOption(std::string_view first, std::ostream& out, std::ostream& err) {
  if (first == "--help" || first == "-h") return Answer(UsageText(), out);
  if (first == "--version") return Answer("offaccel " OFFACCEL_VERSION "\n", out);
  // Must stand before the prefix test, which would otherwise refuse both modes as unknown; a new
  // "--" mode has to be added here too.
  if (first == "--headless" || first == "--check-adapter") return std::nullopt;
  // Matching is exact, so "--Help" and a bare "--" end up here, while "-x" passes on as a port.
  if (first.starts_with("--")) {
    // The limit counts the word as typed, before escaping.
    const std::string shown =
        EscapedText(SanitizedUtf8(FirstUtf8Characters(first, kShownOptionCharacters)), false);
    err << "offaccel: unknown option " << shown << "\n"
        << "Try 'offaccel --help' for the usage.\n"
        << std::flush;
    return exitUsage;
  }
  return std::nullopt;
}

}  // namespace offaccel
