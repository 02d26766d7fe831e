// A first run on a new car, as the demo makes it: the built module in
// automation mode on "SIM", a device directory without "dev.set", the link
// settings of a real device. Its trace must tell the story of a real
// successful run line for line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DevSetBytes.h"
#include "support/DeviceDir.h"
#include "support/ModuleProcess.h"
#include "worker/Cp1251.h"

namespace offaccel::test {
namespace {

constexpr char kData[] = OFFACCEL_SOURCE_DIR "/tests/e2e/data/";
constexpr std::size_t kStampLength = 12;  // "0000004021: "

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(separator, from)) != std::string::npos;
       from = at + separator.size()) {
    lines.push_back(text.substr(from, at - from));
  }
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// The pulse as the millisecond counter measured it: times, which vary by a
// millisecond from run to run (the counter's steps, a busy machine).
std::string WithoutPulseTimes(std::string text) {
  if (!text.starts_with("Fast Impulse [")) return text;
  std::string out;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit)
      out += c;
    else if (out.back() != '#')
      out += '#';
  }
  return out;
}

// The trace of a successful run recorded with a real adapter on ttyUSB0
// (UTF-8, one line per line), as the module would write it here: with the
// simulated port's name, with the module's own version on the line after the
// opening one, and with the checksums of the second and third request
// as the module computes them (the record has them misprinted).
std::vector<std::string> RecordedTexts() {
  std::vector<std::string> texts;
  for (std::string line : Split(ReadBytes(std::string(kData) + "fast-init-success.trace"), "\n")) {
    std::string text = line.substr(kStampLength);
    if (text.find("ttyUSB0") != std::string::npos) Replace(text, "ttyUSB0", "SIM");
    if (text == "TxD(Эхо):82 10 F1 32 04 79 ") Replace(text, "79 ", "B9 ");
    if (text == "TxD(Эхо):82 10 F1 33 04 7A ") Replace(text, "7A ", "BA ");
    texts.push_back(Utf8ToCp1251(WithoutPulseTimes(text)));
    if (texts.size() == 1) texts.push_back("offaccel " OFFACCEL_VERSION);
    // The one line the record lacks: what the port's device is.
    if (text.starts_with("Open SIM ")) {
      texts.push_back(
          Utf8ToCp1251("Адаптер: имитация ftdi_sio 0403:6001 FTDI FT232R USB UART latency 1ms"));
    }
  }
  return texts;
}

TEST(FirstRunOnSim, TracesTheRecordedSuccessLineForLine) {
  DeviceDir dir;
  dir.WriteDevIni(DevIni{});  // the shipped example

  const ProcessResult run =
      RunProcess({ModuleBinary(), "--headless", "SIM", "01", dir.Arg()},
                 {"XDG_RUNTIME_DIR=" + dir.Root().string()}, std::chrono::seconds(60));
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  // Answered at the first pulse: no correction was learned.
  EXPECT_EQ(dir.ReadFile("dev.set"), DevSetBytes({}));

  const std::filesystem::path traceFile = dir.TraceFile();
  ASSERT_FALSE(traceFile.empty()) << "no trace in " << dir.LogDir();
  const std::string trace = ReadBytes(traceFile);
  ASSERT_EQ(trace.substr(trace.size() - 2), "\r\n");
  std::vector<std::string> texts;
  std::string previousStamp;
  for (const std::string& line : Split(trace, "\r\n")) {
    ASSERT_GT(line.size(), kStampLength) << line;
    const std::string stamp = line.substr(0, kStampLength - 2);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << line;
    EXPECT_GE(stamp, previousStamp) << line;
    previousStamp = stamp;
    const std::string text = line.substr(kStampLength);
    // The run names once what priority the system granted its wake-ups;
    // that depends on the machine and the user, not on the run.
    if (text.starts_with(Utf8ToCp1251("Приоритет "))) continue;
    // A pulse a busy machine made late is made again before its request;
    // how often depends on the machine, not on the run.
    if (text.starts_with("Fast Impulse [") && text.ends_with(Utf8ToCp1251(" импульс повторяется")))
      continue;
    texts.push_back(WithoutPulseTimes(text));
  }
  EXPECT_EQ(texts, RecordedTexts());
}

}  // namespace
}  // namespace offaccel::test
