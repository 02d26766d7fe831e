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

// True once the module's guard exists in the network namespace of `pid`
// (the kernel lists abstract sockets there as "@name"). Probing by taking the
// guard ourselves could make the module think it is the second.
bool HoldsGuard(pid_t pid) {
  std::ifstream sockets("/proc/" + std::to_string(pid) + "/net/unix");
  std::string line;
  const std::string mark = " @KorvexMod-" + std::to_string(::getuid());
  while (std::getline(sockets, line)) {
    if (line.size() >= mark.size() &&
        line.compare(line.size() - mark.size(), mark.size(), mark) == 0)
      return true;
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
    dir.WriteDevIni({.retryPause = "0"});
    runtimeDir = "XDG_RUNTIME_DIR=" + dir.Root().string();
    // A process that only keeps a network namespace for this test's modules.
    const std::vector<std::string> env = Environment({}, {});
    keeper = SpawnToFile(InPrivateNetwork({"/bin/sleep", "600"}),
                         (dir.Root() / "keeper.out").string(), &env);
    ASSERT_GT(keeper, 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!NamespaceReady() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
  }
  void TearDown() override {
    for (pid_t pid : {first, keeper}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The keeper has left ours (or isolation is not to be had: then it is ours).
  bool NamespaceReady() const {
    const std::vector<std::string> probe = InNetworkOf(keeper, {"x"});
    if (probe.size() == 1) return true;
    std::error_code ignored;
    const auto path = [](const std::string& pid) { return "/proc/" + pid + "/ns/net"; };
    return std::filesystem::read_symlink(path(std::to_string(keeper)), ignored) !=
           std::filesystem::read_symlink(path("self"), ignored);
  }

  DeviceDir dir;
  std::string runtimeDir;
  pid_t keeper = -1;
  pid_t first = -1;
};

// The two modules share one network namespace (where the suite isolates
// each test's modules in one of their own), so the second meets the guard of
// the first, however its environment differs.
TEST_F(InstanceGuard, SecondStartEndsAtOnceAndTheFirstRunsOn) {
  ASSERT_TRUE(NamespaceReady());
  const std::vector<std::string> firstEnv =
      Environment({runtimeDir, "QT_QPA_PLATFORM=offscreen"}, {});
  first = SpawnToFile(InNetworkOf(keeper, {ModuleBinary(), "SIM", "01", dir.Arg()}),
                      (dir.Root() / "first.out").string(), &firstEnv);
  ASSERT_GT(first, 0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!HoldsGuard(first) && StillRunning(first) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(HoldsGuard(first)) << "the first module did not take its guard";

  const std::filesystem::path otherRuntime = dir.Root() / "other-runtime";
  std::filesystem::create_directory(otherRuntime);
  const std::vector<std::vector<std::string>> environments = {
      {runtimeDir},
      {"XDG_RUNTIME_DIR=" + otherRuntime.string()},
      {"XDG_RUNTIME_DIR=", "TMPDIR=" + otherRuntime.string()}};
  for (const auto& env : environments) {
    SCOPED_TRACE(env.front());
    std::vector<std::string> windowEnv = env;
    windowEnv.push_back("QT_QPA_PLATFORM=offscreen");
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult second =
        RunProcess(InNetworkOf(keeper, {ModuleBinary(), "SIM", "01", dir.Arg()}), windowEnv, 20s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    // Automation mode says why it did nothing.
    const ProcessResult automated = RunProcess(
        InNetworkOf(keeper, {ModuleBinary(), "--headless", "SIM", "01", dir.Arg()}), env, 20s);
    EXPECT_EQ(automated.exitCode, 7) << automated.err;
    EXPECT_NE(automated.err.find("another module is running"), std::string::npos);
  }

  EXPECT_TRUE(StillRunning(first));
  EXPECT_EQ(dir.TraceFile(), std::filesystem::path());  // nobody wrote a trace
  EXPECT_FALSE(std::filesystem::exists(dir.Dev() / "dev.set"));

  // Killed outright, the first module leaves no lock behind.
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  first = -1;
  const ProcessResult after =
      RunProcess(InNetworkOf(keeper, {ModuleBinary(), "--headless", "SIM", "01",
                                      (dir.Root() / "nowhere").string() + "/"}),
                 {runtimeDir}, 20s);
  EXPECT_EQ(after.exitCode, 6) << after.err;  // got past the lock: no "dev.ini" there
}

TEST_F(InstanceGuard, NoDisplayGivesAClearMessage) {
  std::vector<std::string> env =
      Environment({runtimeDir}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  const std::string output = (dir.Root() / "nodisplay.out").string();
  const pid_t pid =
      SpawnToFile(InPrivateNetwork({ModuleBinary(), "SIM", "01", dir.Arg()}), output, &env);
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
  // A directory longer than the control block holds is refused whole, not cut.
  EXPECT_NE(automated.err.find("Device directory longer than 255 characters"), std::string::npos)
      << automated.err;
}

}  // namespace
}  // namespace offaccel::test
