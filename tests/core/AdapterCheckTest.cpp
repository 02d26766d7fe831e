// The adapter check on the virtual clock against the simulated chips, each
// with its Linux and its Windows driver: what it says of each, its exit
// status, and that a learning run through the same adapter does what the
// check's verdict says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ErrorText.h"
#include "shell/core/AdapterCheck.h"
#include "shell/core/HeadlessRun.h"
#include "sim/NamedScenarios.h"
#include "sim/SimChips.h"
#include "sim/SimLine.h"
#include "sim/VirtualClock.h"
#include "support/FakeThreadPriority.h"
#include "support/FaultInjectingLine.h"
#include "support/RowName.h"
#include "support/WorkerRig.h"
#include "worker/PulseJudge.h"

namespace offaccel::test {
namespace {

using test::PrintTo;

SimScenario Sim(const char* port) {
  return NamedScenario(port).value();
}

SimScenario Chip(SimChip chip, SimSystem system) {
  return WithChip(Sim("SIM"), chip, system).value();
}

// An adapter that gives no byte for a break; `onLine`: whether its break
// still reaches the line.
SimScenario NoPulseByte(bool onLine) {
  SimScenario scenario = Sim("SIM");
  scenario.pulseBytes = 0;
  scenario.driver.breakReachesLine = onLine;
  return scenario;
}

// An adapter that gives back its writes other than they were sent.
SimScenario WithEcho(SimScenario::Echo echo) {
  SimScenario scenario = Sim("SIM");
  scenario.echo = echo;
  return scenario;
}

struct CheckRow {
  const char* name;
  SimScenario scenario;
  int exitStatus;
  std::vector<std::string> lines;  // each stands in the report
};
class AdapterCheckOnSim : public testing::TestWithParam<CheckRow> {};

std::string Check(const SimScenario& scenario, int& status) {
  VirtualClock clock;
  SimLine line(clock, scenario);
  FakeThreadPriority priority(&clock);
  std::ostringstream out;
  status = RunAdapterCheck("SIM", line, clock, priority, out);
  EXPECT_FALSE(line.IsOpen());
  // Measured inside one timing frame, as a learning run's wake-up is.
  EXPECT_EQ(priority.Names(), (std::vector<std::string>{"raise", "begin", "end", "restore"}));
  EXPECT_LT(clock.Now(), std::chrono::seconds(3));
  return out.str();
}

// The verdicts the check may give for what a learning run through the same
// adapter did with a healthy ECU behind it.
std::vector<std::string> VerdictsForTheRun(const SimScenario& scenario) {
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.ctl.RetryPause = 0;
  rig.Run();
  const std::vector<std::string> trace = rig.Trace();
  const bool leftBreak = std::any_of(trace.begin(), trace.end(), [](const std::string& l) {
    return l.find("следующие импульсы байтом 00 на 360 Baud") != std::string::npos;
  });
  if (rig.ctl.Progress == prAll && !leftBreak) {
    return {"да, через break", "да, через break, иначе байтом на 360 bit/s",
            "да, через break, если он доходит до линии"};
  }
  if (rig.ctl.Progress == prAll) {
    return {"да, байтом на 360 bit/s", "да, через break, иначе байтом на 360 bit/s",
            "да, байтом на 360 bit/s, если break останется без ответа"};
  }
  // Nothing came back to the run: the check, which can ask a command adapter
  // at its own rate, may know why.
  if (rig.ctl.LinkStatus == lsNoAdapter) {
    return {"оценить нельзя: эха нет (нет 12 В на адаптере, или это не адаптер K-Line)", "нет"};
  }
  return {"нет"};
}

TEST_P(AdapterCheckOnSim, JudgesTheCableAsALearningRunFindsIt) {
  const CheckRow& row = GetParam();
  int status = -1;
  const std::string out = Check(row.scenario, status);
  EXPECT_EQ(status, row.exitStatus) << out;
  for (const std::string& expected : row.lines) {
    EXPECT_NE(out.find(expected + "\n"), std::string::npos) << expected << "\n" << out;
  }
  // The check's verdict is what the learning run did.
  const std::string fastLine = "Инициализация Fast: ";
  const std::size_t at = out.find(fastLine);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string verdict =
      out.substr(at + fastLine.size(), out.find('\n', at) - at - fastLine.size());
  const std::vector<std::string> agreeing = VerdictsForTheRun(row.scenario);
  EXPECT_NE(std::find(agreeing.begin(), agreeing.end(), verdict), agreeing.end()) << verdict << "\n"
                                                                                  << out;
}

const std::string kNoEcho =
    "оценить нельзя: эха нет (нет 12 В на адаптере, или это не адаптер K-Line)";

INSTANTIATE_TEST_SUITE_P(
    Chips, AdapterCheckOnSim,
    testing::Values(
        CheckRow{"FtdiOnLinux",
                 Sim("SIM"),
                 0,
                 {"Порт SIM: OK: открыт",
                  "Адаптер: имитация ftdi_sio 0403:6001 FTDI FT232R USB UART latency 1ms",
                  "Приоритет: реального времени (SCHED_FIFO 80)",
                  "Эхо: OK: тестовая последовательность вернулась в точности",
                  "Задержка эха: OK: 2 мс, худшая из 5",
                  "10400 bit/s: OK: читается 10400, измерено 10400",
                  "360 bit/s: OK: читается 360, измерено 360",
                  "Break: OK: низкий уровень 25 мс при заданных 25, вернулся байт 0",
                  "Инициализация Fast: да, через break", "Инициализация 5 baud: да"}},
        CheckRow{"FtdiOnWindows",
                 Chip(SimChip::Ftdi, SimSystem::Windows),
                 0,
                 {"Break: OK: низкий уровень 25 мс при заданных 25, вернулся байт 0",
                  "Инициализация Fast: да, через break"}},
        // The divisors make 10416.67 for 10400 and 360.58 for 360; the
        // driver reads back the asked rate. Neither is a foreign rate.
        CheckRow{"Ch340OnLinux",
                 Chip(SimChip::Ch340, SimSystem::Linux),
                 0,
                 {"10400 bit/s: OK: читается 10400, измерено 10417",
                  "360 bit/s: OK: читается 360, измерено 361",
                  "Инициализация Fast: да, через break", "Инициализация 5 baud: да"}},
        // Break calls of 6 ms each: the low phase is 6 ms long, which the
        // run's correction takes up; 5-baud does not care.
        CheckRow{"Ch340OnWindowsWithSlowBreakCalls",
                 Sim("SIM:ch340-win"),
                 0,
                 {"Break: OK: низкий уровень 31 мс при заданных 25, вернулся байт 0",
                  "  обучение поправит свой импульс на эту разницу",
                  "Инициализация Fast: да, через break", "Инициализация 5 baud: да"}},
        CheckRow{
            "Ch340WithoutBreakRegister",
            Sim("SIM:ch340"),
            0,
            {"10400 bit/s: OK: читается 10400, измерено 10417",
             "360 bit/s: OK: читается 360, измерено 355",
             "Break: ОШИБКА: снятие break длилось 214 мс (низкий уровень 239 мс при заданных 25)",
             "Инициализация Fast: да, байтом на 360 bit/s", "Инициализация 5 baud: нет"}},
        CheckRow{"Cp2102OnLinux",
                 Sim("SIM:cp210x"),
                 9,
                 {"10400 bit/s: ОШИБКА: читается 14400, измерено 14400",
                  "360 bit/s: ОШИБКА: читается 600, измерено 600", "Инициализация Fast: нет",
                  "Инициализация 5 baud: нет"}},
        // The board's 16550 under Linux's 8250 makes 10473 bit/s for 10400
        // and reads back 10400: within what the ECU takes, no foreign rate.
        CheckRow{"Uart16550OnLinux",
                 Chip(SimChip::Uart16550, SimSystem::Linux),
                 0,
                 {"10400 bit/s: OK: читается 10400, измерено 10473",
                  "360 bit/s: OK: читается 360, измерено 360",
                  "Инициализация Fast: да, через break", "Инициализация 5 baud: да"}},
        // Windows reads back what was asked: only the measured echo tells.
        CheckRow{"Cp2102OnWindows",
                 Sim("SIM:cp210x-win"),
                 9,
                 {"10400 bit/s: ОШИБКА: читается 10400, измерено 14400",
                  "360 bit/s: ОШИБКА: читается 360, измерено 600", "Инициализация Fast: нет"}},
        // A latency timer left at 16 ms: on Windows it stays, on Linux the
        // port's low-latency request lowers it for the check.
        CheckRow{
            "Ftdi16OnWindows",
            Sim("SIM:ftdi16-win"),
            0,
            {"Задержка эха: МЕДЛЕННО: 11 мс, худшая из 5", "Инициализация Fast: да, через break"}},
        CheckRow{"Ftdi16OnLinux",
                 Sim("SIM:ftdi16"),
                 0,
                 {"Адаптер: имитация ftdi_sio 0403:6001 FTDI FT232R USB UART latency 1ms",
                  "Задержка эха: OK: 2 мс, худшая из 5", "Инициализация Fast: да, через break"}},
        CheckRow{"NoPulseByteBreakOffTheLine",
                 NoPulseByte(false),
                 0,
                 {"Break: СОМНИТЕЛЬНО: низкий уровень 25 мс при заданных 25, байт не вернулся",
                  "Инициализация Fast: да, через break, иначе байтом на 360 bit/s",
                  "Инициализация 5 baud: да, если break доходит до линии"}},
        CheckRow{"NoPulseByteBreakOnTheLine",
                 NoPulseByte(true),
                 0,
                 {"Инициализация Fast: да, через break, иначе байтом на 360 bit/s"}},
        CheckRow{"Elm327",
                 Sim("SIM:elm327"),
                 9,
                 {"Эхо: " + kNoEcho, "Командный адаптер: ELM327 v1.5 at 38400 bit/s",
                  "Инициализация Fast: нет", "Инициализация 5 baud: нет"}},
        // Echoes that are not the bytes sent once: the run fails with the
        // adapter's fault named, and the check says no. A command adapter is
        // asked, and what came back to it is told.
        CheckRow{"DoubledEcho",
                 WithEcho(SimScenario::Echo::Doubled),
                 9,
                 {"Эхо: ОШИБКА: адаптер возвращает больше байтов, чем отправил модуль (5 и ещё 5)",
                  "Инициализация Fast: нет", "Инициализация 5 baud: нет"}},
        CheckRow{"PartialEcho",
                 WithEcho(SimScenario::Echo::Partial),
                 9,
                 {"Эхо: ОШИБКА: адаптер возвращает другие байты, чем отправил модуль (не та "
                  "последовательность)",
                  "Инициализация Fast: нет", "Инициализация 5 baud: нет"}},
        // What came back to ATI is told, not taken for silence.
        CheckRow{"WrongEcho",
                 WithEcho(SimScenario::Echo::Wrong),
                 9,
                 {"Эхо: ОШИБКА: адаптер возвращает другие байты, чем отправил модуль (не та "
                  "последовательность)",
                  "Командный адаптер: нет: на ATI пришёл ответ не командного адаптера, байт: 8, "
                  "первые: @UH\\x0C",
                  "Инициализация Fast: нет", "Инициализация 5 baud: нет"}},
        // No 12 V: nothing comes back, and nothing can be judged.
        CheckRow{"NoEcho",
                 Sim("SIM:noadapter"),
                 10,
                 {"Эхо: " + kNoEcho, "Командный адаптер: на ATI никто не ответил",
                  "Инициализация Fast: " + kNoEcho, "Инициализация 5 baud: " + kNoEcho}}),
    RowName());

// A 16 ms latency timer that stays (the device's setting on Windows) holds
// each echo back by up to 16 ms, depending on
// where the write falls in the timer's period: the worst of several
// measurements finds it wherever the check starts.
TEST(AdapterCheck, ASlowLatencyTimerIsFoundWhereverTheCheckStarts) {
  for (int offsetMs = 0; offsetMs < 16; ++offsetMs) {
    VirtualClock clock;
    clock.Advance(std::chrono::milliseconds(offsetMs));
    SimLine line(clock, Sim("SIM:ftdi16-win"));
    FakeThreadPriority priority(&clock);
    std::ostringstream out;
    EXPECT_EQ(RunAdapterCheck("SIM:ftdi16-win", line, clock, priority, out), checkWakeUpPossible);
    EXPECT_NE(out.str().find("Задержка эха: МЕДЛЕННО: "), std::string::npos)
        << "offset " << offsetMs << "\n"
        << out.str();
  }
}

TEST(AdapterCheck, APortThatDoesNotOpenIsNamedHarmlessly) {
  const std::pair<const char*, const char*> ports[] = {{"SIM:nosuchchip", "SIM:nosuchchip"},
                                                       {"SIM:\x1B[2J", "SIM:\\x1B[2J"}};
  for (const auto& [port, shown] : ports) {
    VirtualClock clock;
    const std::unique_ptr<SerialLine> line = MakeNamedSimLine(port, clock);
    FakeThreadPriority priority(&clock);
    std::ostringstream out;
    EXPECT_EQ(RunAdapterCheck(port, *line, clock, priority, out), checkPortFailed);
    EXPECT_EQ(
        out.str().rfind(std::string("Порт ") + shown + ": ОШИБКА: " + SystemErrorText(ENOENT), 0),
        0u)
        << out.str();
  }
}

// An adapter pulled out at any point of the check (after so many bytes came
// back) is a port that failed: status 5 with the system's reason and the
// hint automation mode gives, no verdict on the adapter, the port closed.
TEST(AdapterCheck, APortThatFailsMidCheckEndsWithFive) {
  // Every step: the first echo, the echo delay, each rate, the break, the
  // command adapter's answer (an echo-only adapter answers nothing else).
  const struct {
    const char* port;
    uint32_t bytes;
  } pulls[] = {{"SIM", 0},   {"SIM", 3},   {"SIM", 12},      {"SIM", 60},
               {"SIM", 160}, {"SIM", 165}, {"SIM:elm327", 2}};
  for (const auto& pull : pulls) {
    SCOPED_TRACE(std::string(pull.port) + " after " + std::to_string(pull.bytes) + " bytes");
    VirtualClock clock;
    SimLine sim(clock, Sim(pull.port));
    FaultInjectingLine line(sim);
    line.HangUpAfterBytes(pull.bytes);
    FakeThreadPriority priority(&clock);
    std::ostringstream out;
    EXPECT_EQ(RunAdapterCheck(pull.port, line, clock, priority, out), checkPortFailed) << out.str();
    EXPECT_TRUE(line.HungUp());
    EXPECT_FALSE(line.IsOpen());
    const std::string failed = std::string("Порт ") + pull.port +
                               ": ОШИБКА: " + SystemErrorText(EIO) +
                               "\n  The port stopped working during the run: was the adapter "
                               "pulled out? Plug it in and start again.\n";
    ASSERT_GE(out.str().size(), failed.size()) << out.str();
    EXPECT_EQ(out.str().substr(out.str().size() - failed.size()), failed) << out.str();
    EXPECT_EQ(out.str().find("Инициализация"), std::string::npos) << out.str();
  }
}

// Total bytes a whole check reads: the points above fall inside it.
TEST(AdapterCheck, AWholeCheckReadsMoreThanThePullPointsAbove) {
  VirtualClock clock;
  SimLine sim(clock, Sim("SIM"));
  FaultInjectingLine line(sim);
  FakeThreadPriority priority(&clock);
  std::ostringstream out;
  EXPECT_EQ(RunAdapterCheck("SIM", line, clock, priority, out), checkWakeUpPossible);
  EXPECT_GT(line.BytesRead(), 165u) << out.str();
}

// A stopped check ends as a run stopped before its outcome does.
static_assert(static_cast<int>(checkStopped) == static_cast<int>(exitStopped));

// A stop at any point ends the check without a verdict: the port closed,
// the priority given back, soon after the stop.
TEST(AdapterCheck, AStopAtAnyPointEndsItWithoutAVerdict) {
  int stoppedChecks = 0;
  for (const char* port : {"SIM", "SIM:noadapter", "SIM:elm327"}) {
    for (const int stopAtMs : {0, 5, 40, 150, 400, 700, 1200, 2000}) {
      SCOPED_TRACE(std::string(port) + " stopped at " + std::to_string(stopAtMs) + " ms");
      VirtualClock clock;
      SimLine line(clock, Sim(port));
      FakeThreadPriority priority(&clock);
      std::ostringstream out;
      bool seen = false;
      const auto stop = [&] {
        seen = seen || clock.Now() >= std::chrono::milliseconds(stopAtMs);
        return seen;
      };
      const int status = RunAdapterCheck(port, line, clock, priority, out, stop);
      if (!seen) continue;  // the check was over before the stop
      ++stoppedChecks;
      EXPECT_EQ(status, checkStopped) << out.str();
      EXPECT_FALSE(line.IsOpen());
      // A timing frame begun is ended.
      if (!priority.Names().empty()) {
        EXPECT_EQ(priority.Names().back(), "restore");
      }
      EXPECT_LT(clock.Now() - std::chrono::milliseconds(stopAtMs),
                kStopResponseTime + std::chrono::milliseconds(kRestBeforePulseMs + 50));
      const std::string stopped = "Проверка: остановлена, без вывода\n";
      ASSERT_GE(out.str().size(), stopped.size()) << out.str();
      EXPECT_EQ(out.str().substr(out.str().size() - stopped.size()), stopped) << out.str();
      EXPECT_EQ(out.str().find("Инициализация"), std::string::npos) << out.str();
      EXPECT_EQ(out.str().find("ОШИБКА"), std::string::npos) << out.str();
    }
  }
  // The stop times fall inside the checks, but for the latest ones.
  EXPECT_GE(stoppedChecks, 15);
}

}  // namespace
}  // namespace offaccel::test
