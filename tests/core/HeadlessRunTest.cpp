#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/Utf8.h"
#include "shell/core/HeadlessRun.h"
#include "shell/core/PortFailure.h"
#include "shell/core/StatusTexts.h"
#include "support/DevIni.h"
#include "support/RowName.h"
#include "support/ScratchDir.h"

namespace offaccel {
namespace {

using test::DevIni;
using test::PrintTo;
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
      {0, lsBadEcho, exitFailed},
      {0, lsUnreadAnswer, exitFailed},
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
  // The outcome is optional and is dereferenced below, so the test must stop here if there is
  // none.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(WithLineFeeds(outcome->Text),
            "Ошибка при проведении обучения. Возможно блок управления\nне поддерживает такую "
            "функцию.");
}

// No pause between the attempts keeps the ten of them quick.
const DevIni kNoPause{.retryPause = "0", .lineEnd = "\n"};

class HeadlessRunTest : public ::testing::Test {
 protected:
  int Run(const std::string& port, const std::string& ini) { return RunIn(dir.Path(), port, ini); }
  // The same in the device directory `devDir` (with its trailing '/').
  int RunIn(const std::string& devDir, const std::string& port, const std::string& ini) {
    if (!ini.empty()) {
      ScratchDir::WriteBytes(devDir + "dev.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
    }
    TModuleStartup module(ctl);
    return RunHeadless(TCommandLine{port, "00", devDir}, ctl, module, out, err, stop);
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

  // Both runs write to the same stream, so the first message is cleared before the second is
  // compared whole.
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

// The device directory a host passed may hold line feeds: the messages that
// the corrections were not written, and why, name it as one escaped line
// each, its path cut to 255 characters. The folder is moved away during the pause after the
// first attempt, so that no user's rights can let the write through.
struct UnwrittenCase {
  const char* name;
  std::string folder;  // the device directory's name, in the scratch directory
  std::string ending;  // how the message ends
  bool cut;            // the path is cut in the middle
};

class UnwrittenCorrections : public HeadlessRunTest,
                             public testing::WithParamInterface<UnwrittenCase> {};

TEST_P(UnwrittenCorrections, NameTheDeviceDirectoryInOneBoundedLine) {
#ifdef _WIN32
  GTEST_SKIP() << "no line feed fits a Windows folder name";
#endif
  const UnwrittenCase& row = GetParam();
  const std::string devDir = dir.Path() + row.folder + "/";
  ASSERT_TRUE(std::filesystem::create_directory(devDir));
  int code = -1;
  std::thread run([&] {
    code = RunIn(devDir, "SIM:noecu", DevIni{.retryPause = "255", .lineEnd = "\n"}.Text());
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ctl.AttemptsEnded.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool paused = ctl.AttemptsEnded.load() != 0;
  std::filesystem::rename(devDir, dir.File("gone"));
  stop = true;
  run.join();
  ASSERT_TRUE(paused) << "the first attempt did not end";

  EXPECT_EQ(code, exitDevSetNotWritten);
  // The worker's reason first, where its end of the run comes, then the
  // shell's own line: each one line, its path between the quotes 255
  // characters at most.
  const std::string said = err.str();
  ASSERT_TRUE(said.ends_with("\n")) << said;
  const std::size_t lineEnd = said.find('\n');
  const std::string reason = said.substr(0, lineEnd);
  const std::string own = said.substr(lineEnd + 1, said.size() - lineEnd - 2);
  EXPECT_EQ(own.find_first_of("\r\n"), std::string::npos) << said;
  EXPECT_EQ(reason.find('\r'), std::string::npos) << said;

  const std::string because = "offaccel: dev.set not written: Cannot create \"";
  const std::string why = "\": " + SystemErrorText(ENOENT);
  EXPECT_EQ(reason.rfind(because, 0), 0u) << said;
  EXPECT_TRUE(reason.ends_with(why)) << said;
  EXPECT_EQ(reason.find("...") != std::string::npos, row.cut) << said;
  EXPECT_LE(Utf8CodePointCount(reason),
            Utf8CodePointCount(because) + 255u + Utf8CodePointCount(why))
      << said;

  const std::string words = "offaccel: the timing corrections could not be written to \"";
  EXPECT_EQ(own.rfind(words, 0), 0u) << said;
  EXPECT_TRUE(own.ends_with(row.ending)) << said;
  EXPECT_EQ(own.find("...") != std::string::npos, row.cut) << said;
  EXPECT_LE(Utf8CodePointCount(own), Utf8CodePointCount(words) + 255u + 2u) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnwrittenCorrections,
    testing::Values(UnwrittenCase{"LineFeed", "x\n0000000001: forged",
                                  "/x\\x0A0000000001: forged/dev.set\".", false},
                    // 120 line feeds: 480 characters once escaped.
                    UnwrittenCase{"LineFeedsBeyondTheBound", std::string(120, '\n'),
                                  "\\x0A\\x0A/dev.set\".", true}),
    test::RowName());

}  // namespace
}  // namespace offaccel
