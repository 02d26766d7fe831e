// Start-up as the window sees it, and closing: the handshake with the worker
// and the cases in which no worker will ever answer, none of which may hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/FormLogic.h"
#include "support/DevIni.h"
#include "support/RecordingFormView.h"
#include "support/ScratchDir.h"
#include "support/ScriptedWorkerWatch.h"
#include "worker/TControlBlock.h"

namespace offaccel {
namespace {

using test::DevIni;
using test::RecordingFormView;
using test::ScratchDir;
using test::ScriptedWorkerWatch;
using C = TFormControl;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// No pause between attempts (the port never opens).
const DevIni kQuickIni{.retryPause = "0"};
// 0.5 s between attempts: a run lasts about 5 s unless it is closed. The
// pause itself is not cut short, so a close waits for its rest.
const DevIni kPausingIni{.retryPause = "5"};

void WriteFile(const std::string& path, const std::string& bytes) {
  ScratchDir::WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The outcome of a run on a port that does not exist.
constexpr const char* kNoSuchPort =
    "Ошибка при проведении обучения. Порт не открылся:\r\nнет такого порта: адаптер не "
    "подключён или имя неверно.";

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

struct FormRig {
  FormRig() { view.logic = &logic; }
  TControlBlock ctl;
  RecordingFormView view;
  TFormLogic logic{ctl, view};
};

// The window's start-up in a scratch device directory, with a real worker on
// a port that does not exist.
struct ModuleRig : FormRig {
  explicit ModuleRig(const std::optional<DevIni>& ini, const std::string& devSet = {}) {
    if (ini) WriteFile(dir.File("dev.ini"), ini->Text());
    if (!devSet.empty()) WriteFile(dir.File("dev.set"), devSet);
    std::filesystem::create_directory(dir.File("LOG"));  // the log folder of a shallow tree
    outcome = logic.FormCreate(startup, TCommandLine{"/nonexistent/ttyKLINE", "01", dir.Path()});
  }
  // Closes as the close box does and says how long it took.
  milliseconds TimedClose() {
    const auto start = Clock::now();
    EXPECT_TRUE(view.RequestClose());
    return Since(start);
  }
  ScratchDir dir;
  TModuleStartup startup{ctl};
  TStartupOutcome outcome;
};

TEST(CloseHandshakeLogic, ExitBeforeStartRunsTheWholeHandshake) {
  ModuleRig m(kQuickIni);
  ASSERT_TRUE(m.outcome.OfferStart);
  EXPECT_TRUE(m.view.visible[C::Button1]);
  EXPECT_TRUE(m.view.messages.empty());
  const auto start = Clock::now();
  m.logic.Button2Click();  // Exit asks the window to close; the close runs the handshake
  EXPECT_LT(Since(start), milliseconds(5000));
  EXPECT_EQ(m.view.closeRequests, 1);
  EXPECT_TRUE(m.view.closed);
  EXPECT_TRUE(m.logic.Closed());
  EXPECT_EQ(int(m.ctl.Command.load()), int(cmdDone));
  EXPECT_TRUE(m.ctl.CloseRequested.load());
  EXPECT_TRUE(m.startup.WorkerGone());  // joined, not merely signalled
  EXPECT_EQ(ScratchDir::ReadBytes(m.dir.File("dev.set")).size(), 16u);
  EXPECT_EQ(ScratchDir::Entries(m.dir.File("LOG")).size(), 1u);  // the trace
  EXPECT_EQ(m.view.text[C::Label5], "OFF ACCEL PO SIG.");        // no outcome
}

TEST(CloseHandshakeLogic, ExitDuringARunStopsItAndShowsWhatWasReached) {
  ModuleRig m(kPausingIni);
  ASSERT_TRUE(m.outcome.OfferStart);
  m.logic.Button1Click();
  // The first attempt fails on the port; the worker then pauses.
  const auto start = Clock::now();
  while (m.ctl.OsError.load() == 0 && Since(start) < milliseconds(5000))
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_NE(m.ctl.OsError.load(), 0) << "the first attempt did not fail on the port";
  ASSERT_TRUE(m.ctl.RunRequested());
  // The window's timer keeps ticking while the close waits.
  m.view.pending = [&] { m.logic.Timer1Timer(); };
  EXPECT_LT(m.TimedClose(), milliseconds(2000));
  EXPECT_EQ(int(m.ctl.Command.load()), int(cmdDone));
  EXPECT_EQ(m.view.text[C::Label5], kNoSuchPort);
  EXPECT_EQ(m.view.colour[C::Label5], kFailureRed);
  EXPECT_EQ(m.view.text[C::Button2], "OK");
  EXPECT_FALSE(m.view.visible[C::Label3]);
  EXPECT_FALSE(m.logic.Started());
}

TEST(CloseHandshakeLogic, FinishedRunThenExit) {
  ModuleRig m(kQuickIni);
  m.logic.Button1Click();
  const auto start = Clock::now();
  while (m.logic.Started() && Since(start) < milliseconds(10000)) m.logic.Timer1Timer();
  ASSERT_FALSE(m.logic.Started());  // the tick showed the outcome
  EXPECT_EQ(m.view.text[C::Label5], kNoSuchPort);
  EXPECT_EQ(m.view.text[C::Button2], "OK");
  m.logic.Button2Click();
  EXPECT_TRUE(m.view.closed);
  EXPECT_EQ(int(m.ctl.Command.load()), int(cmdDone));
  EXPECT_EQ(ScratchDir::ReadBytes(m.dir.File("dev.set")).size(), 16u);
}

TEST(CloseHandshakeLogic, MalformedDevIniLeavesOnlyExitAndClosesAtOnce) {
  ModuleRig m(DevIni{.lines = 5});
  ASSERT_EQ(m.view.messages.size(), 1u);
  EXPECT_EQ(m.view.messages[0].first, TStartupOutcome::TMessage::Error);
  EXPECT_EQ(m.view.messages[0].second, "'' is not a valid integer value.");
  EXPECT_FALSE(m.outcome.OfferStart);
  EXPECT_FALSE(m.view.visible[C::Button1]);
  EXPECT_EQ(m.startup.Worker(), nullptr);
  EXPECT_LT(m.TimedClose(), milliseconds(1000));
  EXPECT_TRUE(ScratchDir::ReadBytes(m.dir.File("dev.set")).empty());
}

TEST(CloseHandshakeLogic, WorkerNeverResumedDoesNotHoldTheClose) {
  ModuleRig m(kQuickIni, std::string("\x01\x02\x03", 3));  // short "dev.set"
  ASSERT_EQ(m.view.messages.size(), 1u);
  EXPECT_EQ(m.view.messages[0].first, TStartupOutcome::TMessage::Error);
  EXPECT_NE(m.view.messages[0].second.find(m.dir.File("dev.set")), std::string::npos);
  EXPECT_FALSE(m.outcome.OfferStart);
  EXPECT_FALSE(m.view.visible[C::Button1]);
  ASSERT_NE(m.startup.Worker(), nullptr);
  EXPECT_FALSE(m.startup.Worker()->Resumed());
  EXPECT_LT(m.TimedClose(), milliseconds(1000));
  EXPECT_EQ(ScratchDir::ReadBytes(m.dir.File("dev.set")).size(), 3u);  // untouched
}

TEST(CloseHandshakeLogic, MissingDevIniAsksToTerminate) {
  ModuleRig m(std::nullopt);
  EXPECT_TRUE(m.outcome.Terminate);
  ASSERT_EQ(m.view.messages.size(), 1u);
  EXPECT_EQ(m.view.messages[0].first, TStartupOutcome::TMessage::NotFound);
  EXPECT_EQ(m.view.messages[0].second, "Файл не найден: " + m.dir.Path() + "dev.ini");
  EXPECT_FALSE(m.view.visible[C::Button1]);
  EXPECT_TRUE(m.startup.WorkerGone());
}

TEST(CloseHandshakeLogic, NoWorkerAtAll) {
  FormRig rig;
  EXPECT_TRUE(rig.view.RequestClose());
  EXPECT_EQ(int(rig.ctl.Command.load()), 0);
  EXPECT_EQ(rig.view.messagePasses, 0);
}

TEST(CloseHandshakeLogic, WorkerThatEndsWithoutCmdDone) {
  FormRig rig;
  rig.ctl.Command = cmdAlive;
  ScriptedWorkerWatch watch;
  rig.logic.SetWorkerWatch(&watch);
  const auto start = Clock::now();
  rig.view.pending = [&] {
    if (Since(start) > milliseconds(100)) watch.gone = true;  // the thread died
  };
  EXPECT_TRUE(rig.view.RequestClose());
  EXPECT_LT(Since(start), milliseconds(3000));
  EXPECT_EQ(int(rig.ctl.Command.load()), 0);
  EXPECT_EQ(watch.joins, 1);
}

TEST(CloseHandshakeLogic, SecondCloseRequestDoesNotEraseCmdDone) {
  FormRig rig;
  rig.ctl.Command = cmdAlive;
  ScriptedWorkerWatch watch;
  rig.logic.SetWorkerWatch(&watch);
  bool secondClosed = true;
  // The worker answers, then a second close request comes before the first
  // close has seen the answer: it must not store 0 again.
  bool answered = false;
  rig.view.pending = [&] {
    if (rig.view.messagePasses < 3 || answered) return;
    answered = true;
    rig.ctl.Command.store(cmdDone);
    secondClosed = rig.view.RequestClose();
    rig.logic.Button1Click();  // nor may a late Start ask the closing worker to run
  };
  EXPECT_TRUE(rig.view.RequestClose());
  EXPECT_FALSE(secondClosed);
  EXPECT_EQ(int(rig.ctl.Command.load()), int(cmdDone));
  EXPECT_EQ(watch.joins, 1);

  // A request after the close is over lets the window go and changes nothing.
  EXPECT_TRUE(rig.view.RequestClose());
  rig.logic.EndSession();
  EXPECT_EQ(int(rig.ctl.Command.load()), int(cmdDone));
  EXPECT_EQ(watch.joins, 1);
}

TEST(CloseHandshakeLogic, EndOfSessionRunsTheHandshake) {
  FormRig rig;
  rig.ctl.Command = static_cast<int16_t>(cmdAlive | cmdRun);
  ScriptedWorkerWatch watch;
  rig.logic.SetWorkerWatch(&watch);
  rig.logic.Button1Click();
  std::thread worker([&] {
    while (rig.ctl.Command.load() != 0) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(100));  // writes its files
    rig.ctl.Command.store(cmdDone);
  });
  rig.view.pending = [&] { rig.logic.Timer1Timer(); };
  rig.logic.EndSession();
  worker.join();
  EXPECT_EQ(int(rig.ctl.Command.load()), int(cmdDone));
  EXPECT_TRUE(rig.logic.Closed());
  EXPECT_EQ(watch.joins, 1);
  EXPECT_EQ(rig.view.text[C::Button2], "OK");  // ticks ran inside the wait
}

TEST(CloseHandshakeLogic, EndOfSessionDuringACloseWaitsForTheWorkerToo) {
  FormRig rig;
  rig.ctl.Command = cmdAlive;
  ScriptedWorkerWatch watch;
  rig.logic.SetWorkerWatch(&watch);
  std::atomic<bool> answered{false};
  bool endSessionSawAnswer = false;
  std::thread worker([&] {
    while (rig.ctl.Command.load() != 0) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(150));
    answered = true;
    rig.ctl.Command.store(cmdDone);
  });
  // The system ends the session while the close box's close waits: the
  // process must not be let go before the worker has answered.
  bool ended = false;
  rig.view.pending = [&] {
    if (ended) return;
    ended = true;
    rig.logic.EndSession();
    endSessionSawAnswer = answered.load();
  };
  EXPECT_TRUE(rig.view.RequestClose());
  worker.join();
  EXPECT_TRUE(endSessionSawAnswer);
  EXPECT_EQ(int(rig.ctl.Command.load()), int(cmdDone));
  EXPECT_EQ(watch.joins, 1);
}

}  // namespace
}  // namespace offaccel
