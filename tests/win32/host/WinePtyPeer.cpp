// Runs a Windows test program under wine with a COM port that is a
// pseudo-terminal: links $WINEPREFIX/dosdevices/<com> to the slave side,
// plays the peer on the master side, runs the command and ends with its exit
// status. Built for the build machine (Linux), not for Windows.
//
//   wine_pty_peer echo|ecu <dosdevices folder> <comN> <command> [args...]
//
// echo: every byte the port writes comes back (an adapter without an ECU);
// ecu: adapter and ECU of the Linux end-to-end test (PtyPeer).
// The command finds the port's name (COMN) in OFFACCEL_TEST_COM.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "support/PtyPeer.h"

namespace {

// The echo of an adapter with nothing behind it, on a raw pseudo-terminal.
class EchoPeer {
 public:
  EchoPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slavePath_ = ptsname(master_);
    holder_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (holder_ >= 0) close(holder_);
    if (master_ >= 0) close(master_);
  }
  const std::string& SlavePath() const { return slavePath_; }

 private:
  void Run() {
    unsigned char buffer[512];
    while (!stop_) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) (void)!write(master_, buffer, static_cast<size_t>(n));
    }
  }

  int master_ = -1;
  int holder_ = -1;
  std::string slavePath_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

int RunChild(char** argv) {
  const pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    execvp(argv[0], argv);
    std::perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s echo|ecu <dosdevices folder> <comN> <command> [args...]\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string link = std::string(argv[2]) + "/" + argv[3];
  std::unique_ptr<EchoPeer> echo;
  std::unique_ptr<offaccel::test::PtyPeer> ecu;
  std::string slave;
  if (mode == "echo") {
    echo = std::make_unique<EchoPeer>();
    slave = echo->SlavePath();
  } else if (mode == "ecu") {
    ecu = std::make_unique<offaccel::test::PtyPeer>();
    slave = ecu->SlavePath();
  } else {
    std::fprintf(stderr, "%s: unknown mode %s\n", argv[0], mode.c_str());
    return 2;
  }
  if (slave.empty()) {
    std::perror("pseudo-terminal");
    return 1;
  }
  unlink(link.c_str());
  if (symlink(slave.c_str(), link.c_str()) != 0) {
    std::perror(link.c_str());
    return 1;
  }
  std::string name = argv[3];
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  setenv("OFFACCEL_TEST_COM", name.c_str(), 1);
  const int status = RunChild(argv + 4);
  unlink(link.c_str());
  return status;
}
