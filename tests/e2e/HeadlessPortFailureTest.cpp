// The built module in automation mode with a port that does not open: the
// user learns why on standard error, with trace "00" too, and the run ends
// with status 5 after its ten attempts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/AsUnprivileged.h"
#include "support/DevSetBytes.h"
#include "support/DeviceDir.h"
#include "support/ModuleProcess.h"
#include "worker/Cp1251.h"

namespace offaccel::test {
namespace {

// No pause between the attempts keeps the ten of them quick.
const DevIni kNoPause{.retryPause = "0"};

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(HeadlessPortFailure, MissingPortSaysWhyAndWhatHelps) {
  DeviceDir dir;
  dir.WriteDevIni(kNoPause);
  const ProcessResult run =
      RunProcess({ModuleBinary(), "--headless", "ttyOFFACCEL_NONE", "00", dir.Arg()},
                 {"XDG_RUNTIME_DIR=" + dir.Root().string()}, std::chrono::seconds(60));
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
  EXPECT_EQ(run.err.rfind("offaccel: port ttyOFFACCEL_NONE: No such file or directory\n"
                          "offaccel: There is no such port. Is the adapter plugged in?",
                          0),
            0u)
      << run.err;
  EXPECT_EQ(Count(run.err, "offaccel: port "), 1) << run.err;
  // The outcome names the reason as the window does, the trace off too.
  const std::string outcome =
      "Ошибка при проведении обучения. Порт не открылся:\nнет такого порта: адаптер не "
      "подключён или имя неверно.\n";
  ASSERT_GE(run.out.size(), outcome.size()) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - outcome.size()), outcome) << run.out;
  EXPECT_TRUE(dir.TraceFile().empty()) << "trace 00 writes no trace";
  EXPECT_EQ(dir.ReadFile("dev.set"), DevSetBytes({})) << "nothing learned, the file still written";
}

// A port another program holds (here this test, with the lock a terminal
// program takes): the run, its trace and the adapter check name the holder.
TEST(HeadlessPortFailure, BusyPortNamesTheProgramThatHoldsIt) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slavePath = ::ptsname(master);
  const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(::flock(slave, LOCK_EX | LOCK_NB), 0);
  const std::string holder = "Held open by test_e2e (" + std::to_string(::getpid()) + ")";

  DeviceDir dir;
  dir.WriteDevIni(kNoPause);
  const ProcessResult run =
      RunProcess({ModuleBinary(), "--headless", slavePath, "01", dir.Arg()},
                 {"XDG_RUNTIME_DIR=" + dir.Root().string()}, std::chrono::seconds(60));
  EXPECT_EQ(run.exitCode, 5) << run.err;
  EXPECT_NE(run.err.find(holder), std::string::npos) << run.err;
  EXPECT_NE(ReadBytes(dir.TraceFile()).find(Utf8ToCp1251(": Порт: " + holder)), std::string::npos);

  const ProcessResult check =
      RunProcess({ModuleBinary(), "--check-adapter", slavePath}, {}, std::chrono::seconds(60));
  EXPECT_EQ(check.exitCode, 5) << check.err;
  EXPECT_NE(check.out.find(holder), std::string::npos) << check.out;
  ::close(slave);
  ::close(master);
}

// A serial device the user may not open, as a user outside "dialout" meets
// it. Where the suite runs as root, the module runs as an ordinary user.
TEST(HeadlessPortFailure, PortWithoutPermissionNamesTheDialoutGroup) {
  DeviceDir dir;
  dir.WriteDevIni(kNoPause);
  const std::string port = (dir.Root() / "ttyLOCKED").string();
  const int fd = ::open(port.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);

  std::vector<std::string> argv{ModuleBinary(), "--headless", port, "00", dir.Arg()};
  if (::geteuid() == 0) {
    // The ordinary user owns the host tree (so that it can write "dev.set"),
    // but not the port.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Root())) {
      if (entry.path() == port) continue;
      ASSERT_EQ(::chown(entry.path().c_str(), AsUnprivileged::kNobody, AsUnprivileged::kNobody), 0);
    }
    ASSERT_EQ(::chown(dir.Root().c_str(), AsUnprivileged::kNobody, AsUnprivileged::kNobody), 0);
    {
      AsUnprivileged user;
      if (!user.Active()) GTEST_SKIP() << "cannot lower the file-system rights";
      for (const std::string& path : {dir.Arg(), ModuleBinary()}) {
        if (const std::string why = user.CannotReach(std::filesystem::path(path).parent_path());
            !why.empty())
          GTEST_SKIP() << why;
      }
    }
    const std::string setpriv = "/usr/bin/setpriv";
    if (::access(setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << setpriv;
    const std::string nobody = std::to_string(AsUnprivileged::kNobody);
    argv.insert(argv.begin(),
                {setpriv, "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups"});
    // A guard of its own, as every module these tests start has.
    argv = InPrivateNetwork(argv);
  } else {
    ASSERT_EQ(::chmod(port.c_str(), 0), 0);
  }

  const ProcessResult run =
      RunProcess(argv, {"XDG_RUNTIME_DIR=" + dir.Root().string()}, std::chrono::seconds(60));
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
  EXPECT_EQ(run.err.rfind("offaccel: port " + port +
                              ": Permission denied\n"
                              "offaccel: Serial ports belong to the group \"dialout\"",
                          0),
            0u)
      << run.err;
  EXPECT_NE(run.err.find("log out and in again"), std::string::npos) << run.err;
  EXPECT_EQ(dir.ReadFile("dev.set"), DevSetBytes({})) << "the run still ends through the handshake";
}

}  // namespace
}  // namespace offaccel::test
