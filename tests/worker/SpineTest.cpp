#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Utf8.h"
#include "support/AsUnprivileged.h"
#include "support/DevSetBytes.h"
#include "support/DeviceDir.h"
#include "support/WorkerRig.h"
#include "worker/Cp1251.h"
#include "worker/DevSetFile.h"
#include "worker/TraceFile.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;
using test::AsUnprivileged;
using test::DevSetBytes;
using test::ReadBytes;
using test::RigOptions;
using test::ScratchDir;
using test::WorkerRig;

const std::string kBanner = "Модуль \"KLine Nissan EFI Type2 3104 OFF ACCEL PO SIG\" ver ";
// The line after the banner: the module's own version.
const std::string kOwnVersion = "offaccel " OFFACCEL_VERSION;

// The host program's version text is the host's: a line break in it starts
// no trace line of its own, and no control reaches a terminal showing the
// trace.
TEST(Spine, TheHostsVersionTextStaysOneLine) {
  for (const auto& [version, shown] : std::vector<std::pair<std::string, std::string>>{
           {"3.1\r\n0000000001: forged", "3.1\\x0D\\x0A0000000001: forged"},
           {"3.1\x1B[2J\x07", "3.1\\x1B[2J\\x07"}}) {
    WorkerRig rig(RigOptions::Spine());
    rig.fileVersion.text = version;
    rig.clock.At(100ms, [&] { rig.Close(); });
    rig.worker.Execute();
    ASSERT_FALSE(rig.worker.LogLines.empty());
    ASSERT_GE(rig.worker.LogLines.size(), 2u);
    EXPECT_EQ(rig.worker.LogLines[0], "0000000000: " + kBanner + shown);
    EXPECT_EQ(rig.worker.LogLines[1], "0000000000: " + kOwnVersion);
  }
}

TEST(Spine, StartAndCloseAtOnce) {
  WorkerRig rig(RigOptions::Spine());
  rig.ctl.TiniLAdj = -3, rig.ctl.TiniHAdj = 2, rig.ctl.RtoAdj = -1, rig.ctl.P4Adj = 70000;
  int16_t commandWhileRunning = 0;
  rig.clock.At(100ms, [&] {
    commandWhileRunning = rig.ctl.Command.load();
    rig.Close();
  });
  rig.worker.Execute();

  EXPECT_EQ(commandWhileRunning, cmdAlive);
  EXPECT_EQ(rig.ctl.Command.load(), cmdDone);
  const std::vector<std::string> expected = {
      "0000000000: " + kBanner + "3.1.4.1",
      "0000000000: " + kOwnVersion,
      "0000000100: Запись адаптаций таймингов",
      "0000000100: Завершение работы модуля",
  };
  EXPECT_EQ(rig.worker.LogLines, expected);
  // The host program sits in the parent of the device directory.
  EXPECT_EQ(rig.fileVersion.paths, std::vector<std::string>{rig.Tree().File("host/Vemtar.exe")});
  EXPECT_EQ(ReadBytes(rig.DevSetPath()),
            DevSetBytes({.TiniLAdj = -3, .TiniHAdj = 2, .RtoAdj = -1, .P4Adj = 70000}));
  // Polled every 20 ms until the close.
  EXPECT_EQ(rig.clock.Sleeps(), std::vector<uint32_t>(5, 20));

  const auto logs = ScratchDir::Entries(rig.LogDir());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(std::regex_match(logs[0], std::regex(R"(\d{6}_\d{6}\.log)"))) << logs[0];
  EXPECT_EQ(rig.worker.LogFileName, rig.LogDir() + logs[0]);
  const std::string file = TraceFileBytes(expected);
  EXPECT_EQ(ScratchDir::ReadBytes(rig.worker.LogFileName),
            std::vector<uint8_t>(file.begin(), file.end()));
}

// The window closes while the worker is still tracing its banner, before
// cmdAlive: the 0 it stores is overwritten by cmdAlive, the flag is not.
TEST(Spine, CloseBeforeAliveIsNotLost) {
  WorkerRig rig(RigOptions::Spine());
  // The version is asked for while the banner is being made, which puts the close ahead of
  // cmdAlive.
  rig.fileVersion.onQuery = [&] { rig.Close(); };
  bool stuck = false;
  // A way out for a run that missed the close: it ends after ten seconds of the rig's clock and
  // fails on stuck instead of looping on.
  rig.clock.At(10s, [&] {
    stuck = true;
    rig.ctl.Command.store(0);
  });
  rig.worker.Execute();
  EXPECT_FALSE(stuck);
  EXPECT_LT(rig.clock.Now(), 100ms);
  EXPECT_EQ(rig.ctl.Command.load(), cmdDone);
  EXPECT_EQ(ScratchDir::ReadBytes(rig.DevSetPath()).size(), 16u);
}

TEST(Spine, FailedDevSetWriteIsTracedAndStillEndsWithDone) {
  WorkerRig rig(RigOptions::Spine());
  const TDevSet old = {1, 2, 3, 4};
  std::string error;
  ASSERT_TRUE(WriteDevSet(rig.DevSetPath(), old, error)) << error;
  ::chmod(rig.DevDir().c_str(), 0555);
  rig.ctl.TiniLAdj = 9;
  rig.CloseAt(40ms);
  {
    AsUnprivileged user;
    if (!user.Active()) GTEST_SKIP() << "cannot lower the file-system rights";
    if (const std::string why = user.CannotReach(rig.DevDir()); !why.empty()) GTEST_SKIP() << why;
    rig.worker.Execute();
  }
  EXPECT_EQ(rig.ctl.Command.load(), cmdDone);
  const auto texts = rig.Trace();
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[2], "Запись адаптаций таймингов");
  EXPECT_EQ(texts[3].rfind("Ошибка записи dev.set: ", 0), 0u) << texts[3];
  EXPECT_NE(texts[3].find("Permission denied"), std::string::npos) << texts[3];
  EXPECT_EQ(texts[4], "Завершение работы модуля");
  EXPECT_EQ(texts[3], "Ошибка записи dev.set: " + rig.worker.DevSetError());
  EXPECT_EQ(rig.worker.TraceError(), "");
  EXPECT_EQ(ReadBytes(rig.DevSetPath()), DevSetBytes(old));
  EXPECT_EQ(ScratchDir::Entries(rig.DevDir()), std::vector<std::string>{"dev.set"});
  // The trace still reaches its file, with the reason in it.
  const auto saved = ScratchDir::ReadBytes(rig.worker.LogFileName);
  const std::string wanted = Utf8ToCp1251("Ошибка записи dev.set: ");
  EXPECT_NE(std::string(saved.begin(), saved.end()).find(wanted), std::string::npos);
}

TEST(Spine, MissingLogDirLosesOnlyTheTrace) {
  WorkerRig rig(RigOptions::Spine());
  rig.ctl.LogDir = str255(rig.Tree().File("NOLOG/"));
  rig.ctl.P4Adj = -7;
  rig.CloseAt(20ms);
  rig.worker.Execute();
  EXPECT_EQ(rig.ctl.Command.load(), cmdDone);
  EXPECT_EQ(ReadBytes(rig.DevSetPath()), DevSetBytes({.P4Adj = -7}));
  EXPECT_FALSE(FileExists(rig.Tree().File("NOLOG")));  // the module does not create it
  EXPECT_TRUE(rig.worker.DevSetSaved());
  EXPECT_EQ(rig.worker.DevSetError(), "");
  EXPECT_NE(rig.worker.TraceError().find(rig.worker.LogFileName), std::string::npos)
      << rig.worker.TraceError();
}

// One line of text a terminal shows as it is, of at most `max` characters.
void ExpectOneHarmlessLine(const std::string& text, std::size_t max) {
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(SanitizedUtf8(text), text);
  for (const char c : text) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << text;
  EXPECT_LE(Utf8CodePointCount(text), max) << text;
}

// Neither file can be written, in folders whose names hold control
// characters: the worker keeps why, as one bounded line each, for the shell
// to show, and says nothing on standard error itself (nobody may read it,
// and a write there could hold the worker before cmdDone).
TEST(Spine, FilesNotWrittenAreKeptForTheShellNotSaidOnStandardError) {
  WorkerRig rig(RigOptions::Spine());
  const std::string tree = rig.Tree().File("");
  const std::string folder = "gone\n\x1B";
  // The longest device directory there is: its temporary's path is cut.
  rig.ctl.DevDir = str255(tree + folder +
                          std::string(str255::kMax - tree.size() - folder.size() - 1, 'd') + "/");
  rig.ctl.LogDir = str255(tree + "nolog\r/");
  rig.CloseAt(20ms);
  testing::internal::CaptureStderr();
  rig.worker.Execute();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rig.ctl.Command.load(), cmdDone);

  EXPECT_FALSE(rig.worker.DevSetSaved());
  const std::string devSetError = rig.worker.DevSetError();
  ExpectOneHarmlessLine(devSetError, COMLib::kFailureTextMax);
  EXPECT_NE(devSetError.find("gone\\x0A\\x1Bddd"), std::string::npos) << devSetError;
  EXPECT_NE(devSetError.find("..."), std::string::npos) << devSetError;
  const auto texts = rig.Trace();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Ошибка записи dev.set: " + devSetError),
            texts.end());

  const std::string traceError = rig.worker.TraceError();
  ExpectOneHarmlessLine(traceError, COMLib::kFailureTextMax);
  EXPECT_NE(traceError.find("nolog\\x0D"), std::string::npos) << traceError;
  EXPECT_FALSE(rig.worker.FinishFailed());
}

// The last directory is dropped and the separator before it kept as it stands: /srv/host/dev/
// gives /srv/host/. Both slash and backslash count as separators, even mixed in one path.
TEST(Spine, HostVersionFromTheParentOfTheDeviceDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/host/dev/", "/srv/host/Vemtar.exe"},
      {"C:\\HOST\\CARS\\", "C:\\HOST\\Vemtar.exe"},
      {"/srv\\host/", "/srv\\Vemtar.exe"},
      {"dev/", "dev/Vemtar.exe"},  // no parent in the text: the whole path
      {"", "Vemtar.exe"},
  };
  for (const auto& [devDir, file] : cases) {
    WorkerRig rig(RigOptions::Spine());
    rig.ctl.DevDir = str255(devDir);
    EXPECT_EQ(rig.worker.GetHostVersion(), "3.1.4.1");
    EXPECT_EQ(rig.fileVersion.paths, std::vector<std::string>{file}) << devDir;
  }
  // A longer version text is cut to 255 characters, not bytes, the cut
  // marked.
  WorkerRig rig(RigOptions::Spine());
  // Each letter takes two bytes in UTF-8. 252 letters and three dots make 255 characters but 507
  // bytes, so a cut counted in bytes would come out far shorter.
  rig.fileVersion.text.clear();
  for (int i = 0; i < 300; ++i) rig.fileVersion.text += "ж";
  const std::string cut = rig.worker.GetHostVersion();
  EXPECT_EQ(cut, rig.fileVersion.text.substr(0, 252u * 2) + "...");
}

TEST(Spine, RealThreadStartsAndEndsThroughTheHandshake) {
  RigOptions options = RigOptions::Spine();
  options.clock = test::RigClock::System;
  WorkerRig rig(options);
  rig.worker.Resume();
  rig.worker.Resume();  // runs once
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((rig.ctl.Command.load() & cmdAlive) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(rig.ctl.Command.load(), cmdAlive);
  rig.Close();
  while (rig.ctl.Command.load() != cmdDone && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  rig.worker.Join();
  EXPECT_TRUE(rig.worker.Finished());
  EXPECT_EQ(rig.ctl.Command.load(), cmdDone);
  EXPECT_EQ(rig.Trace(),
            (std::vector<std::string>{kBanner + "3.1.4.1", kOwnVersion,
                                      "Запись адаптаций таймингов", "Завершение работы модуля"}));
  EXPECT_EQ(ReadBytes(rig.DevSetPath()), DevSetBytes({}));
}

}  // namespace
}  // namespace offaccel
