#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace offaccel::test {

// A pseudo-terminal pair: the test plays the adapter on the raw master side
// by hand, the line under test opens the slave by its absolute path.
class RawPtyPeer {
  using PeerClock = std::chrono::steady_clock;

 public:
  RawPtyPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slavePath_ = ptsname(master_);
    termios tio{};
    tcgetattr(master_, &tio);
    cfmakeraw(&tio);
    tcsetattr(master_, TCSANOW, &tio);
  }
  ~RawPtyPeer() { HangUp(); }
  RawPtyPeer(const RawPtyPeer&) = delete;
  RawPtyPeer& operator=(const RawPtyPeer&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  int Fd() const { return master_; }
  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What arrives within `wait`, up to `max` bytes.
  std::vector<uint8_t> Receive(std::size_t max,
                               std::chrono::milliseconds wait = std::chrono::milliseconds(1000)) {
    std::vector<uint8_t> got;
    const auto end = PeerClock::now() + wait;
    while (got.size() < max && PeerClock::now() < end) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      uint8_t buf[256];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
  void HangUp() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

}  // namespace offaccel::test
