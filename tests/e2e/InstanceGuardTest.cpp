// The built module as the host starts it: one module per user, and what it
// does without a display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DeviceDir.h"
#include "support/ModuleProcess.h"

extern char** environ;

namespace offaccel::test {
namespace {

using namespace std::chrono_literals;

// The environment of this process with some names replaced or removed.
std::vector<std::string> Environment(const std::vector<std::string>& set,
                                     const std::vector<std::string>& remove) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const std::string& r : remove) drop |= name == r;
    for (const std::string& s : set) drop |= name == s.substr(0, s.find('='));
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// Starts a process without waiting for it; its output and errors go to the
// file `output`.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& output) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> args, vars;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    args.push_back(nullptr);
    vars.push_back(nullptr);
    ::execve(args[0], args.data(), vars.data());
    ::_exit(127);
  }
  return pid;
}

// True once `pid` holds a flock (the kernel lists it in /proc/locks). Probing
// by taking the lock ourselves could make the module think it is the second.
bool HoldsFlock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string mark = " " + std::to_string(pid) + " ";
  while (std::getline(locks, line)) {
    if (line.find("FLOCK") != std::string::npos && line.find(mark) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool StillRunning(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

class InstanceGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.WriteDevIni();
    // Every start of this test locks in its own runtime directory.
    runtimeDir = "XDG_RUNTIME_DIR=" + dir.Root().string();
  }
  void TearDown() override {
    if (first > 0) {
      ::kill(first, SIGKILL);
      ::waitpid(first, nullptr, 0);
    }
  }

  DeviceDir dir;
  std::string runtimeDir;
  pid_t first = -1;
};

TEST_F(InstanceGuard, SecondStartEndsAtOnceAndTheFirstRunsOn) {
  first = Spawn({ModuleBinary(), "SIM", "01", dir.Arg()},
                Environment({runtimeDir, "QT_QPA_PLATFORM=offscreen"}, {}),
                (dir.Root() / "first.out").string());
  ASSERT_GT(first, 0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!HoldsFlock(first) && StillRunning(first) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(HoldsFlock(first)) << "the first module did not take its lock";

  const auto started = std::chrono::steady_clock::now();
  const ProcessResult second = RunProcess({ModuleBinary(), "SIM", "01", dir.Arg()},
                                          {runtimeDir, "QT_QPA_PLATFORM=offscreen"}, 20s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(second.timedOut);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  // Automation mode says why it did nothing.
  const ProcessResult automated =
      RunProcess({ModuleBinary(), "--headless", "SIM", "01", dir.Arg()}, {runtimeDir}, 20s);
  EXPECT_EQ(automated.exitCode, 7) << automated.err;
  EXPECT_NE(automated.err.find("another module is running"), std::string::npos);

  EXPECT_TRUE(StillRunning(first));
  EXPECT_EQ(dir.TraceFile(), std::filesystem::path());  // nobody wrote a trace
  EXPECT_FALSE(std::filesystem::exists(dir.Dev() / "dev.set"));

  // Killed outright, the first module leaves no lock behind.
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  first = -1;
  const ProcessResult after = RunProcess(
      {ModuleBinary(), "--headless", "SIM", "01", (dir.Root() / "nowhere").string() + "/"},
      {runtimeDir}, 20s);
  EXPECT_EQ(after.exitCode, 6) << after.err;  // got past the lock: no "dev.ini" there
}

TEST_F(InstanceGuard, NoDisplayGivesAClearMessage) {
  std::vector<std::string> env =
      Environment({runtimeDir}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  const std::string output = (dir.Root() / "nodisplay.out").string();
  const pid_t pid = Spawn({ModuleBinary(), "SIM", "01", dir.Arg()}, env, output);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadBytes(output).find("offaccel: no display"), std::string::npos) << ReadBytes(output);
  EXPECT_FALSE(std::filesystem::exists(dir.Dev() / "dev.set"));
}

TEST_F(InstanceGuard, OddArgumentsDoNotCrashTheModule) {
  // Windows-1251 bytes and 300-character arguments.
  const std::string odd = "COM\xCF\xF0\xEE" + std::string(300, 'x');
  const std::string devDir = (dir.Root() / std::string(300, 'd')).string() + "\xFF/";
  const ProcessResult automated = RunProcess(
      {ModuleBinary(), "--headless", odd, std::string(300, '1'), devDir}, {runtimeDir}, 20s);
  EXPECT_EQ(automated.exitCode, 6) << automated.err;
  EXPECT_NE(automated.err.find("Файл не найден: "), std::string::npos);
}

}  // namespace
}  // namespace offaccel::test
