// Runs a Windows test program under wine with a COM port that is a
// pseudo-terminal: links $WINEPREFIX/dosdevices/<com> to the slave side,
// plays the peer on the master side, runs the command and ends with its exit
// status. Built for the build machine (Linux), not for Windows.
//
//   wine_pty_peer echo|ecu <dosdevices folder> <comN> <command> [args...]
//
// echo: every byte the port writes comes back (an adapter without an ECU),
// and whatever the command writes into the FIFO named in
// OFFACCEL_TEST_COM_PEER (a wine path) the peer sends to the port, so that
// the command can have bytes arrive while it reads;
// ecu: adapter and ECU of the Linux end-to-end test (PtyPeer).
// The command finds the port's name (COMN) in OFFACCEL_TEST_COM.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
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

// The echo of an adapter with nothing behind it, on a raw pseudo-terminal,
// and a FIFO through which the test program has the peer send bytes.
class EchoPeer {
 public:
  EchoPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slavePath_ = ptsname(master_);
    holder_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    char folder[] = "/tmp/offaccel-peer-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    const std::string fifo = folder_ + "/send";
    // Opened for reading and writing, so that it never reads as ended
    // between two writers and a writer never waits for a reader.
    if (mkfifo(fifo.c_str(), 0600) == 0) sendFifo_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (holder_ >= 0) close(holder_);
    if (master_ >= 0) close(master_);
    if (sendFifo_ >= 0) close(sendFifo_);
    if (!folder_.empty()) {
      unlink((folder_ + "/send").c_str());
      rmdir(folder_.c_str());
    }
  }
  bool Ready() const { return !slavePath_.empty() && sendFifo_ >= 0; }
  const std::string& SlavePath() const { return slavePath_; }
  // The FIFO as a wine program names it (drive Z: is the root).
  std::string SendFifoForWine() const {
    std::string path = "Z:" + folder_ + "/send";
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
  }

 private:
  void Run() {
    unsigned char buffer[512];
    while (!stop_) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {sendFifo_, POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) (void)!write(master_, buffer, static_cast<size_t>(n));
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = read(sendFifo_, buffer, sizeof buffer);
        if (n > 0) (void)!write(master_, buffer, static_cast<size_t>(n));
      }
    }
  }

  int master_ = -1;
  int holder_ = -1;
  int sendFifo_ = -1;
  std::string folder_;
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
    if (echo->Ready()) {
      slave = echo->SlavePath();
      setenv("OFFACCEL_TEST_COM_PEER", echo->SendFifoForWine().c_str(), 1);
    }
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
