#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/EscapedText.h"
#include "platform/Utf8.h"
#include "shell/core/ModuleStartup.h"
#include "support/DevIni.h"
#include "support/RowName.h"
#include "support/ScratchDir.h"
#include "worker/CutPath.h"

namespace offaccel {
namespace {

using test::DevIni;
using test::ScratchDir;
using TMessage = TStartupOutcome::TMessage;

// A device directory with a "dev.ini" whose port never opens and whose
// attempts follow each other without a pause, so a run ends quickly.
class ModuleStartupTest : public ::testing::Test {
 protected:
  inline static const std::string kGoodIni = DevIni{.retryPause = "0"}.Text();

  void WriteFile(const std::string& name, const std::string& bytes) {
    ScratchDir::WriteBytes(dir.File(name), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  TCommandLine Args(const std::string& trace = "00") const {
    return TCommandLine{"/nonexistent/ttyKLINE", trace, dir.Path()};
  }
  std::vector<uint8_t> DevSet() const { return ScratchDir::ReadBytes(dir.File("dev.set")); }

  ScratchDir dir;
  TControlBlock ctl;
};

// Characters, not bytes, count: 255 two-byte characters are kept whole and
// opened as they are; one more, and no port is opened at all, since the
// name cut to 255 could name another device.
TEST_F(ModuleStartupTest, PortNameIsKeptWholeUpTo255CharactersAndRefusedBeyond) {
  WriteFile("dev.ini", kGoodIni);
  std::string longest = "/";
  for (int i = 0; i < 127; ++i) longest += "ж/";
  ASSERT_EQ(longest.size(), 1u + 127 * 3);  // 255 characters, 382 bytes
  const std::string tooLong = longest + "ж";

  TModuleStartup module(ctl);
  ASSERT_TRUE(module.FormCreate(TCommandLine{longest, "00", dir.Path()}).OfferStart);
  EXPECT_EQ(ctl.PortName.str(), longest);
  for (const std::string& name : {longest, tooLong}) {
    ModulePlatform platform(name);
    SerialLine& line = platform.WorkerPlatform().line;
    const int error = line.Open(str255(name));
    EXPECT_NE(error, 0);
    EXPECT_EQ(error == NameTooLongError(), name == tooLong) << SystemErrorText(error);
    line.Close();
  }
}

TEST_F(ModuleStartupTest, GoodStartResumesTheWorkerWithEverythingFilledIn) {
  WriteFile("dev.ini", kGoodIni);
  // 20 bytes: the first 16 are the four corrections, the rest is ignored.
  WriteFile("dev.set",
            std::string("\x01\x00\x00\x00\xFE\xFF\xFF\xFF\x03\x00\x00\x00\x04\x00\x00\x00"
                        "tail",
                        20));
  {
    TModuleStartup module(ctl);
    const TStartupOutcome outcome = module.FormCreate(Args("01"));
    EXPECT_EQ(outcome.Message, TMessage::None);
    EXPECT_TRUE(outcome.OfferStart);
    EXPECT_FALSE(outcome.Terminate);
    ASSERT_NE(module.Worker(), nullptr);
    EXPECT_TRUE(module.Worker()->Resumed());
    EXPECT_EQ(module.Worker()->Ctl, &ctl);
    EXPECT_EQ(ctl.TraceOn, 1);
    EXPECT_EQ(ctl.Baud, 10400);
    EXPECT_EQ(ctl.EcuAddr, 0x10);
    EXPECT_EQ(ctl.TiniLAdj, 1);
    EXPECT_EQ(ctl.TiniHAdj, -2);
    EXPECT_EQ(ctl.RtoAdj, 3);
    EXPECT_EQ(ctl.P4Adj, 4);

    module.CloseAndWait();
    EXPECT_EQ(ctl.Command.load(), cmdDone);
    EXPECT_TRUE(module.WorkerGone());
  }
  // Written back at the end: exactly 16 bytes.
  EXPECT_EQ(DevSet().size(), 16u);
}

TEST_F(ModuleStartupTest, NoDevSetMeansZeroCorrections) {
  WriteFile("dev.ini", kGoodIni);
  ctl.TiniLAdj = 7;
  TModuleStartup module(ctl);
  EXPECT_TRUE(module.FormCreate(Args()).OfferStart);
  EXPECT_EQ(ctl.TiniLAdj, 0);
  EXPECT_EQ(ctl.P4Adj, 0);
  module.CloseAndWait();
  EXPECT_EQ(DevSet(), std::vector<uint8_t>(16, 0));  // the worker creates it
}

TEST_F(ModuleStartupTest, MalformedDevIniLeavesNoWorkerAndNoStart) {
  WriteFile("dev.ini", DevIni{.lines = 5}.Text());
  WriteFile("dev.set", std::string(16, '\x05'));
  TModuleStartup module(ctl);
  const TStartupOutcome outcome = module.FormCreate(Args());
  EXPECT_EQ(outcome.Message, TMessage::Error);
  EXPECT_EQ(outcome.MessageText, "'' is not a valid integer value.");
  EXPECT_FALSE(outcome.OfferStart);
  EXPECT_FALSE(outcome.Terminate);
  EXPECT_EQ(module.Worker(), nullptr);
  EXPECT_TRUE(module.WorkerGone());  // a close has nobody to wait for
  EXPECT_EQ(ctl.TiniLAdj, 0);        // "dev.set" is not read
}

TEST_F(ModuleStartupTest, UnreadableDevSetKeepsTheWorkerSuspended) {
  WriteFile("dev.ini", kGoodIni);
  const std::string shortFile("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10);
  WriteFile("dev.set", shortFile);
  {
    TModuleStartup module(ctl);
    const TStartupOutcome outcome = module.FormCreate(Args());
    EXPECT_EQ(outcome.Message, TMessage::Error);
    EXPECT_NE(outcome.MessageText.find(dir.File("dev.set")), std::string::npos)
        << outcome.MessageText;
    EXPECT_FALSE(outcome.OfferStart);
    ASSERT_NE(module.Worker(), nullptr);
    EXPECT_FALSE(module.Worker()->Resumed());
    EXPECT_TRUE(module.WorkerGone());
  }
  // Never resumed, so the worker never rewrote the file.
  EXPECT_EQ(DevSet(), std::vector<uint8_t>(shortFile.begin(), shortFile.end()));
}

TEST_F(ModuleStartupTest, MissingDevIniEndsTheModuleWithoutWritingAnything) {
  TModuleStartup module(ctl);
  const TStartupOutcome outcome = module.FormCreate(Args("01"));
  EXPECT_EQ(outcome.Message, TMessage::NotFound);
  EXPECT_EQ(outcome.MessageText, "Файл не найден: " + dir.Path() + "dev.ini");
  EXPECT_TRUE(outcome.Terminate);
  EXPECT_FALSE(outcome.OfferStart);
  EXPECT_TRUE(module.WorkerGone());
  EXPECT_TRUE(ScratchDir::Entries(dir.Path()).empty());
}

TEST_F(ModuleStartupTest, CommandLineFieldsAndTheTraceSwitch) {
  const struct {
    const char* trace;
    uint8_t on;
  } cases[] = {{"01", 1}, {"1", 0}, {"001", 0}, {"00", 0}, {"", 0}};
  for (const auto& c : cases) {
    TControlBlock fresh;
    TModuleStartup module(fresh);
    module.FormCreate(TCommandLine{"COM3", c.trace, "/opt/a/b/c/d/e/dev/"});
    EXPECT_EQ(fresh.TraceOn, c.on) << c.trace;
    EXPECT_EQ(fresh.PortName.str(), "COM3");
    EXPECT_EQ(fresh.LogDir.str(), std::string("/opt/a/LOG") + kPathSeparator);
  }
}

TEST_F(ModuleStartupTest, LongPortNameIsCutButALongDeviceDirectoryIsRefused) {
  // A 300-character device directory, eight levels deep: cut to 255 it would
  // name a folder above it, where "dev.ini" would be read and "dev.set" written.
  std::string deep = "/";
  for (int level = 0; level < 8; ++level) deep += std::string(36, 'a' + level) + "/";
  ASSERT_GT(deep.size(), 255u);
  TModuleStartup module(ctl);
  const TStartupOutcome outcome =
      module.FormCreate(TCommandLine{std::string(300, 'P'), "01", deep});
  EXPECT_EQ(ctl.PortName.str(), std::string(255, 'P'));
  // The log folder comes from the whole argument.
  EXPECT_EQ(ctl.LogDir.str(), deep.substr(0, 1 + 3 * 37) + "LOG" + kPathSeparator);
  EXPECT_EQ(outcome.Message, TStartupOutcome::TMessage::Error);
  EXPECT_EQ(outcome.MessageText,
            "Device directory longer than 255 characters: \"" + OutsidePath(deep) + "\"");
  EXPECT_FALSE(outcome.OfferStart);
  EXPECT_EQ(module.Worker(), nullptr);

  // Tracing on, a log folder that does not fit is refused the same way; with
  // tracing off it is never used.
  std::string flat = "/" + std::string(252, 'f') + "/";
  for (const char* trace : {"01", "00"}) {
    TControlBlock other;
    TModuleStartup second(other);
    const TStartupOutcome result = second.FormCreate(TCommandLine{"SIM", trace, flat});
    EXPECT_EQ(result.MessageText.rfind("Log directory longer", 0) == 0, trace[1] == '1')
        << result.MessageText;
  }
}

// Device folders as hosts pass them, none of which exists here: a folder
// within the limit is looked into ("dev.ini" not found there, whole path
// kept), one beyond it is refused; the log folder is the fifth ancestor.
struct PathRow {
  const char* name;
  std::string devDir;
  TMessage message;
  std::string logDir;  // without the "LOG" the module appends; refused rows: unused
};
using test::PrintTo;

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class DevDirPaths : public testing::TestWithParam<PathRow> {};

TEST_P(DevDirPaths, LimitsCountCharactersAndSeparatorsCountOnce) {
  const PathRow& row = GetParam();
  TControlBlock ctl;
  TModuleStartup module(ctl);
  const TStartupOutcome outcome = module.FormCreate(TCommandLine{"SIM", "01", row.devDir});
  EXPECT_EQ(outcome.Message, row.message) << outcome.MessageText;
  if (row.message != TMessage::NotFound) return;
  EXPECT_EQ(ctl.DevDir.str(), row.devDir);
  EXPECT_EQ(outcome.MessageText, "Файл не найден: " + OutsidePath(row.devDir + "dev.ini"));
  EXPECT_EQ(ctl.LogDir.str(), row.logDir + "LOG" + kPathSeparator);
}

INSTANTIATE_TEST_SUITE_P(
    HostFolders, DevDirPaths,
    testing::Values(
        // 214 characters, 414 bytes of UTF-8.
        PathRow{"Cyrillic folder of 200 characters", "/opt/a/b/c/d/" + Repeat("ж", 200) + "/",
                TMessage::NotFound, "/opt/"},
        PathRow{"Cyrillic folder of 256 characters", "/" + Repeat("ж", 254) + "/", TMessage::Error,
                ""},
        // 250 characters: "dev.set" and a temporary's name behind it pass MAX_PATH.
        PathRow{"folder whose temporary passes MAX_PATH", "/a/b/c/d/" + std::string(240, 'x') + "/",
                TMessage::NotFound, "/"},
        PathRow{"doubled separator at the end", "/opt/a/b/c/d/e/dev//", TMessage::NotFound,
                "/opt/a/"},
        PathRow{"doubled backslash after a Cyrillic folder", R"(C:\A\B\C\D\E\Модуль\\)",
                TMessage::NotFound, R"(C:\A\)"},
        PathRow{"UNC path", R"(\\srv\share\A\B\C\D\E\)", TMessage::NotFound, R"(\\srv\share\)"}),
    test::RowName{});

// No device directory is a start-up error: the working directory is nobody's
// device folder, and nothing is read or written there.
TEST_F(ModuleStartupTest, EmptyDeviceDirectoryIsAStartupError) {
  ScratchDir cwd;
  ScratchDir::WriteBytes(cwd.File("dev.ini"),
                         std::vector<uint8_t>(kGoodIni.begin(), kGoodIni.end()));
  const std::string before = std::filesystem::current_path().string();
  std::filesystem::current_path(cwd.Path());
  TStartupOutcome outcome;
  {
    TModuleStartup module(ctl);
    outcome = module.FormCreate(TCommandLine{});
    EXPECT_EQ(module.Worker(), nullptr);
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(ctl.PortName.str(), "");
  EXPECT_EQ(ctl.TraceOn, 0);
  EXPECT_EQ(outcome.Message, TMessage::Error);
  EXPECT_EQ(outcome.MessageText, kNoDeviceDirectoryText);
  EXPECT_FALSE(outcome.OfferStart);
  EXPECT_EQ(ScratchDir::Entries(cwd.Path()), std::vector<std::string>{"dev.ini"});
}

// A folder the host passes may hold a line feed or be any length: each
// message shows it as one line of at most 255 characters for the path, the
// file's own name still at its end.
TEST_F(ModuleStartupTest, DeviceDirectoryInMessagesIsOneBoundedLine) {
  const std::string flood = "/" + std::string(100'000, 'd') + "/";
  const struct {
    const char* name;
    std::string devDir;
    std::string start;  // the message's first characters
    std::string end;    // and its last
  } cases[] = {
      {"LineFeed", "/tmp/x\nforged\r/", "Файл не найден: /tmp/x\\x0Aforged\\x0D/dev.ini",
       "\\x0D/dev.ini"},
      {"HundredKilobytes", flood, "Device directory longer than 255 characters: \"/ddd", "ddd/\""},
      {"NearTheLimit", "/" + std::string(253, 'n') + "/", "Файл не найден: /nnn", "nnn/dev.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TControlBlock fresh;
    TModuleStartup module(fresh);
    const std::string text = module.FormCreate(TCommandLine{"SIM", "00", c.devDir}).MessageText;
    EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(c.end)) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text.find("...") != std::string::npos, c.devDir.size() > 250);
    // The path's 255 characters and the message's own words.
    EXPECT_LE(Utf8CodePointCount(text), 255u + 48u);
  }
}

TEST_F(ModuleStartupTest, DestroyingTheModuleEndsARunningWorker) {
  WriteFile("dev.ini", kGoodIni);
  {
    TModuleStartup module(ctl);
    ASSERT_TRUE(module.FormCreate(Args()).OfferStart);
    ctl.SetCommandBits(cmdRun);
  }  // no close by anybody: the module still lets the worker finish
  EXPECT_EQ(ctl.Command.load(), cmdDone);
  EXPECT_EQ(DevSet().size(), 16u);
}

TEST(CommandLine, MissingArgumentsReadAsEmpty) {
  const char* argv[] = {"offaccel", "--headless", "COM1", nullptr};
  const TCommandLine args = ParseCommandLine(3, argv, 2);
  EXPECT_EQ(args.PortName, "COM1");
  EXPECT_EQ(args.Trace, "");
  EXPECT_EQ(args.DevDir, "");
  const TCommandLine none = ParseCommandLine(0, nullptr, 1);
  EXPECT_EQ(none.PortName, "");
}

}  // namespace
}  // namespace offaccel
