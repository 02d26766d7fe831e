// The built module's adapter check as a person or a script runs it: an
// output nobody reads does not hold it (with the port and the module's lock),
// a stop ends it with the port as it was found, and a port that goes away in
// the middle is a port failure. The port is a pseudo-terminal whose peer
// stays silent, as an adapter without 12 V does: the check then takes a few
// seconds of reads, time enough to act in the middle of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "platform/ErrorText.h"
#include "platform/RawPtyPeer.h"
#include "support/DeviceDir.h"
#include "support/ModuleProcess.h"
#include "support/ScratchDir.h"

namespace offaccel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AdapterCheckProcess, AFullStandardOutputDoesNotHoldIt) {
  const ProcessResult result = RunProcess({ModuleBinary(), "--check-adapter", "SIM"}, {},
                                          RunOptions{.timeout = 60s, .stdoutFull = true});
  ASSERT_FALSE(result.timedOut) << "the check blocked on its full output: " << result.err;
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

// A reader that takes the check's output only at its end gets every line:
// a one-page pipe takes a single write before poll says it is full, and the
// rest waits in the module until the reader reads.
TEST(AdapterCheckProcess, AOnePagePipeReadAtTheEndGetsEveryLine) {
  const ProcessResult result =
      RunProcess({ModuleBinary(), "--check-adapter", "SIM"}, {},
                 RunOptions{.timeout = 60s, .stdoutPipeSize = 4096, .stdoutReadAfter = 5s});
  ASSERT_FALSE(result.timedOut) << result.err;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 11) << result.out;
  EXPECT_EQ(result.err, "");
}

// The settings of a terminal that count for the next program on it.
struct LineSettings {
  termios tio{};
  bool operator==(const LineSettings& other) const {
    return tio.c_iflag == other.tio.c_iflag && tio.c_oflag == other.tio.c_oflag &&
           tio.c_cflag == other.tio.c_cflag && tio.c_lflag == other.tio.c_lflag &&
           std::equal(std::begin(tio.c_cc), std::end(tio.c_cc), std::begin(other.tio.c_cc)) &&
           cfgetispeed(&tio) == cfgetispeed(&other.tio) &&
           cfgetospeed(&tio) == cfgetospeed(&other.tio);
  }
};

LineSettings SettingsOf(int fd) {
  LineSettings settings;
  EXPECT_EQ(tcgetattr(fd, &settings.tio), 0);
  return settings;
}

// A check started on the slave of `peer`, once its port is open.
class CheckOnSilentPty : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(peer.SlavePath().empty());
    // A terminal as a program leaves it: cooked, 9600 bit/s; the check makes
    // it raw at other rates.
    slave = ::open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    tio.c_lflag |= ICANON | ECHO | ISIG;
    tio.c_iflag |= ICRNL;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_cc[VMIN] = 1;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);
    before = SettingsOf(slave);

    output = (std::filesystem::path(dir.Path()) / "check.out").string();
    pid = SpawnToFile(InPrivateNetwork({ModuleBinary(), "--check-adapter", peer.SlavePath()}),
                      output);
    const std::string opened = "Порт " + peer.SlavePath() + ": OK: открыт\n";
    const auto deadline = Clock::now() + 20s;
    while (ReadBytes(output).find(opened) == std::string::npos && Clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(ReadBytes(output).find(opened), std::string::npos) << ReadBytes(output);
    // Into the reads of the echo.
    std::this_thread::sleep_for(300ms);
  }
  void TearDown() override {
    if (slave >= 0) ::close(slave);
  }

  RawPtyPeer peer;
  ScratchDir dir;
  int slave = -1;
  LineSettings before;
  std::string output;
  pid_t pid = -1;
};

TEST_F(CheckOnSilentPty, AStopPutsThePortBackAsItWasFound) {
  ::kill(pid, SIGTERM);
  const ProcessEnd end = WaitForEnd(pid, 10s);
  ASSERT_TRUE(end.ended) << "the check did not end within 10 s of SIGTERM";
  EXPECT_LT(end.took, 2s);
  EXPECT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
  if (WIFEXITED(end.status)) {
    EXPECT_EQ(WEXITSTATUS(end.status), 11) << ReadBytes(output);
    const std::string out = ReadBytes(output);
    const std::string stopped = "Проверка: остановлена, без вывода\n";
    ASSERT_GE(out.size(), stopped.size()) << out;
    EXPECT_EQ(out.substr(out.size() - stopped.size()), stopped);
  }

  EXPECT_TRUE(SettingsOf(slave) == before) << "the port was left as the check set it";
  int exclusive = -1;
  ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "the port was left exclusive";
  const int next = ::open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(next, 0) << "the next open failed";
  if (next >= 0) ::close(next);
}

TEST_F(CheckOnSilentPty, APortThatGoesAwayEndsItWithFive) {
  peer.HangUp();  // as a USB adapter pulled out: the line fails with EIO
  const ProcessEnd end = WaitForEnd(pid, 10s);
  ASSERT_TRUE(end.ended) << "the check did not end within 10 s of the hang-up";
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
  const std::string out = ReadBytes(output);
  EXPECT_EQ(WEXITSTATUS(end.status), 5) << out;
  EXPECT_NE(out.find("Порт " + peer.SlavePath() + ": ОШИБКА: " + SystemErrorText(EIO) +
                     "\n  The port stopped working during the run: was the adapter pulled out?"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Эхо: ОШИБКА"), std::string::npos) << out;
  EXPECT_EQ(out.find("Инициализация"), std::string::npos) << out;
}

}  // namespace
}  // namespace offaccel::test
