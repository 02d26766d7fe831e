#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "shell/core/HeadlessRun.h"
#include "shell/core/PortFailure.h"
#include "shell/core/StatusTexts.h"
#include "support/DevIni.h"
#include "support/ScratchDir.h"

namespace offaccel {
namespace {

using test::DevIni;
using test::ScratchDir;

TEST(HeadlessExitCode, OneStatusPerOutcome) {
  const struct {
    uint8_t progress;
    int32_t linkStatus;
    int code;
    bool stoppedBeforeOutcome = false;
  } cases[] = {
      {prAll, 0, exitLearned},
      {prAll, lsNoEcu, exitLearned},
      {1, 0, exitNotConfirmed},
      {5, 0, exitNotConfirmed},
      {9, lsNoEcu, exitNotConfirmed},
      {0, lsNoEcu, exitNoEcu},
      {0, lsNoAdapter, exitNoAdapter},
      {0, 0, exitFailed},
      // What the adapter cannot do ends the run as a port that failed.
      {0, lsForeignRate, exitFailed},
      {0, lsNo5Baud, exitFailed},
      {0, lsNoFastInit, exitFailed},
      {0, lsCommandAdapter, exitFailed},
      // A stop before any attempt ended tells nothing of the link.
      {0, 0, exitStopped, true},
  };
  for (const auto& c : cases) {
    const TOutcomeFacts facts{.progress = c.progress,
                              .linkStatus = c.linkStatus,
                              .stoppedBeforeOutcome = c.stoppedBeforeOutcome};
    EXPECT_EQ(HeadlessExitCode(facts), c.code) << int(c.progress) << "/" << c.linkStatus;
  }
}

TEST(StatusTexts, OutcomeLineBreaksBecomeLineFeeds) {
  const auto outcome = OutcomeText({.progress = prStarted, .linkStatus = lsNoEcu});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(WithLineFeeds(outcome->Text),
            "Ошибка при проведении обучения. Возможно блок управления\nне поддерживает такую "
            "функцию.");
}

// No pause between the attempts keeps the ten of them quick.
const DevIni kNoPause{.retryPause = "0", .lineEnd = "\n"};

class HeadlessRunTest : public ::testing::Test {
 protected:
  int Run(const std::string& port, const std::string& ini) {
    if (!ini.empty()) {
      ScratchDir::WriteBytes(dir.File("dev.ini"), std::vector<uint8_t>(ini.begin(), ini.end()));
    }
    TModuleStartup module(ctl);
    return RunHeadless(TCommandLine{port, "00", dir.Path()}, ctl, module, out, err, stop);
  }

  ScratchDir dir;
  TControlBlock ctl;
  std::ostringstream out, err;
  std::atomic<bool> stop{false};
};

TEST_F(HeadlessRunTest, PortThatDoesNotOpenEndsWithoutLinkFinding) {
  const int code = Run("/nonexistent/tty\xFF\x1B", kNoPause.Text());
  EXPECT_EQ(code, exitFailed);
  EXPECT_EQ(ctl.Command.load(), cmdDone);  // closed through the handshake
  EXPECT_EQ(ScratchDir::ReadBytes(dir.File("dev.set")).size(), 16u);
  const std::string printed = out.str();
  EXPECT_EQ(printed.rfind("Простой\n", 0), 0u) << printed;
  EXPECT_NE(printed.find("Ошибка при проведении обучения. Порт не открылся:\nнет такого порта: "
                         "адаптер не подключён или имя неверно.\n"),
            std::string::npos)
      << printed;
  // Why, once, although ten attempts failed, as the worker recorded it; the
  // odd bytes of the name made harmless.
  ASSERT_NE(ctl.OsError.load(), 0);
  EXPECT_EQ(err.str(), PortFailureMessage("/nonexistent/tty\xEF\xBF\xBD\\x1B", ctl.OsError.load()));
}

TEST_F(HeadlessRunTest, StartupErrorsGoToTheErrorStream) {
  EXPECT_EQ(Run("SIM", ""), exitStartupError);
  EXPECT_EQ(err.str(), "Файл не найден: " + dir.Path() + "dev.ini\n");
  EXPECT_TRUE(out.str().empty());

  err.str("");
  EXPECT_EQ(Run("SIM", DevIni{.rto = "fast", .lines = 2, .lineEnd = "\n"}.Text()),
            exitStartupError);
  EXPECT_EQ(err.str(), "'fast' is not a valid integer value.\n");
}

TEST_F(HeadlessRunTest, StopRequestClosesARunAsExitDoes) {
  stop = true;  // as if Ctrl+C came at once
  const int code = Run("/nonexistent/tty", kNoPause.Text());
  // The worker may have begun an attempt before the close reached it: a port
  // that does not open is then that attempt's outcome; otherwise the run
  // was stopped before any, and says so, never as a failure.
  const bool attemptEnded = ctl.AttemptsEnded.load() != 0;
  EXPECT_EQ(code, attemptEnded ? exitFailed : exitStopped);
  EXPECT_EQ(out.str().find("Обучение остановлено до результата.\n") != std::string::npos,
            !attemptEnded)
      << out.str();
  EXPECT_TRUE(ctl.CloseRequested.load());
  EXPECT_EQ(ctl.Command.load(), cmdDone);
  EXPECT_EQ(ScratchDir::ReadBytes(dir.File("dev.set")).size(), 16u);
}

}  // namespace
}  // namespace offaccel
