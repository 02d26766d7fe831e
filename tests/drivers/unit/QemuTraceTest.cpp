// qemu's trace lines as the far side reads them: the line changes a guest's
// driver made to qemu's FTDI chip and 16550, with their host time stamps.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QemuTrace.h"
#include "support/RowName.h"

namespace offaccel::drivers {
namespace {

using test::PrintTo;
using namespace std::chrono_literals;

struct TraceCase {
  const char* name;
  TracedChip chip;
  std::vector<std::string> lines;
  // The changes the lines make, as "kind@micros" ("rate 10398@micros" for a rate).
  std::vector<std::string> changes;
};
class QemuTraceLines : public testing::TestWithParam<TraceCase> {};

std::string Describe(const LineChange& change) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(change.at).count() % 1'000'000;
  switch (change.kind) {
    case LineChange::BreakOn:
      return "break on@" + std::to_string(micros);
    case LineChange::BreakOff:
      return "break off@" + std::to_string(micros);
    case LineChange::Rate:
      return "rate " + std::to_string(change.baud) + "@" + std::to_string(micros);
    case LineChange::PurgeReceive:
      return "purge receive@" + std::to_string(micros);
    case LineChange::PurgeTransmit:
      return "purge transmit@" + std::to_string(micros);
  }
  return "?";
}

TEST_P(QemuTraceLines, GiveTheDriversLineChangesOnce) {
  QemuTraceReader reader(GetParam().chip);
  std::vector<std::string> seen;
  for (const std::string& line : GetParam().lines) {
    if (const std::optional<LineChange> change = reader.Parse(line))
      seen.push_back(Describe(*change));
  }
  EXPECT_EQ(seen, GetParam().changes);
}

const char* kFtdiBreakOn =
    "20757@1797601887.570984:usb_serial_handle_control dev 0:1 got control 0x4004, value 0x4008";
const char* kFtdiBreakAgain =
    "20757@1797601887.768480:usb_serial_handle_control dev 0:1 got control 0x4004, value 0x4008";
const char* kFtdiBreakOff =
    "20757@1797601888.167997:usb_serial_handle_control dev 0:1 got control 0x4004, value 0x8";

INSTANTIATE_TEST_SUITE_P(
    Chips, QemuTraceLines,
    testing::Values(
        // A 5-baud address sets the break once per low bit: one edge each way.
        TraceCase{"FtdiBreakSetPerBit",
                  TracedChip::Ftdi,
                  {kFtdiBreakOn, kFtdiBreakAgain, kFtdiBreakOff},
                  {"break on@570984", "break off@167997"}},
        TraceCase{"FtdiRateAndPurges",
                  TracedChip::Ftdi,
                  {"1@5.000100:usb_serial_set_baud dev 0:1 baud rate 10398",
                   "1@5.000200:usb_serial_set_baud dev 0:1 baud rate 10398",
                   "1@5.000300:usb_serial_handle_control dev 0:1 got control 0x4000, value 0x1",
                   "1@5.000400:usb_serial_handle_control dev 0:1 got control 0x4000, value 0x2",
                   "1@5.000500:usb_serial_handle_control dev 0:1 got control 0x4000, value 0x0"},
                  {"rate 10398@100", "purge receive@300", "purge transmit@400"}},
        // The 16550's break is bit 6 of its line-control register; other
        // registers' writes (the console's transmit bytes) say nothing.
        TraceCase{"UartLineControlBreakBit",
                  TracedChip::Uart,
                  {"1@7.000010:serial_write write addr 0x01 val 0x02",
                   "1@7.000020:serial_write write addr 0x03 val 0x13",
                   "1@7.025020:serial_write write addr 0x03 val 0x53",
                   "1@7.050020:serial_write write addr 0x03 val 0x13",
                   "1@7.050030:serial_write write addr 0x00 val 0x53"},
                  {"break on@25020", "break off@50020"}},
        TraceCase{"UartRate",
                  TracedChip::Uart,
                  {"1@8.000001:serial_update_parameters baudrate=10472 parity='N' data=8 stop=1",
                   "1@8.000002:serial_update_parameters baudrate=10472 parity='N' data=8 stop=1"},
                  {"rate 10472@1"}},
        // Each far side reads the one log for its own chip's lines only;
        // lines without a stamp (a log without timestamps) are not guessed at.
        TraceCase{"OtherChipsLinesAndUnstampedLines",
                  TracedChip::Ftdi,
                  {"1@7.025020:serial_write write addr 0x03 val 0x53",
                   "usb_serial_handle_control dev 0:1 got control 0x4004, value 0x4008"},
                  {}}),
    test::RowName());

}  // namespace
}  // namespace offaccel::drivers
