#pragma once
// A peer that plays adapter and ECU on the master side of a pseudo-terminal
// (Linux). A pseudo-terminal ignores break, so the peer stands in for the
// line: it sends the pulse byte ahead of the echo of the fast-init request,
// and it takes the receive purge that ends the 5-baud address (seen in
// packet mode) as the moment to send the sync and key bytes. Used by the
// Linux end-to-end test and, through a wine COM port, by the Windows one.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace offaccel::test {

class PtyPeer {
  using PeerClock = std::chrono::steady_clock;

 public:
  // `dropAtService`: close the pseudo-terminal (an adapter pulled out) right
  // after echoing the first request with this service byte; 0 = never.
  // `trickleAtService`: instead of answering the request with this service
  // byte, send one noise byte every 30 ms until the next request comes.
  explicit PtyPeer(uint8_t dropAtService = 0, uint8_t trickleAtService = 0)
      : dropAt_(dropAtService), trickleAt_(trickleAtService) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    int one = 1;
    ioctl(master_, TIOCPKT, &one);
    slavePath_ = ptsname(master_);
    // Held open so that the master side sees no hang-up between attempts.
    holder_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~PtyPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    Drop();
  }
  const std::string& SlavePath() const { return slavePath_; }
  bool Dropped() const { return dropped_; }
  bool Trickled() const { return trickled_; }

 private:
  void Drop() {
    if (holder_ >= 0) close(holder_);
    if (master_ >= 0) close(master_);
    holder_ = master_ = -1;
  }

  void Send(std::vector<uint8_t> bytes) {
    if (master_ >= 0) (void)!write(master_, bytes.data(), bytes.size());
  }

  void Answer(std::vector<uint8_t> data) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));  // P2
    std::vector<uint8_t> frame = {static_cast<uint8_t>(0x80 + data.size()), 0xF1, 0x10};
    frame.insert(frame.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
    frame.push_back(sum);
    Send(frame);
  }

  void OnFrame(const std::vector<uint8_t>& frame) {
    const uint8_t service = frame[3];
    std::vector<uint8_t> echo;
    if (service == 0x81) echo.push_back(0x00);  // the receive side of the wake-up pulse
    echo.insert(echo.end(), frame.begin(), frame.end());
    Send(echo);
    trickling_ = trickleAt_ != 0 && service == trickleAt_;
    if (trickling_) {
      lastTrickle_ = PeerClock::now();
      trickled_ = true;
      return;
    }
    if (dropAt_ != 0 && service == dropAt_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      dropped_ = true;
      Drop();
      return;
    }
    switch (service) {
      case 0x81:
        Answer({0xC1, 0xEA, 0x8F});
        break;
      case 0x3E:
        Answer({0x7E});
        break;
      case 0x31:
      case 0x32:
      case 0x33:
        Answer({static_cast<uint8_t>(service + 0x40), frame[4]});
        break;
      case 0x82:
        Answer({0xC2});
        break;
      default:
        break;
    }
  }

  void OnData(const uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (awaitInvertedKw2_) {
        awaitInvertedKw2_ = false;
        Send({data[i]});  // echo of the tester's inverted KW2
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Send({static_cast<uint8_t>(~0x10)});
        continue;
      }
      pending_.push_back(data[i]);
      const std::size_t length = 3 + (pending_[0] & 0x3F) + 1;
      if (pending_.size() >= 4 && pending_.size() == length) {
        const std::vector<uint8_t> frame = pending_;
        pending_.clear();
        OnFrame(frame);
        if (master_ < 0) return;
      }
    }
  }

  void Run() {
    uint8_t buffer[512];
    while (!stop_ && master_ >= 0) {
      if (syncDue_ != PeerClock::time_point{} && PeerClock::now() >= syncDue_) {
        syncDue_ = {};
        Send({0x55, 0x08, 0x08});
        awaitInvertedKw2_ = true;
      }
      if (trickling_ && PeerClock::now() - lastTrickle_ >= std::chrono::milliseconds(30)) {
        Send({0x00});
        lastTrickle_ = PeerClock::now();
      }
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 10) <= 0) continue;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (buffer[0] == TIOCPKT_DATA) {
        OnData(buffer + 1, static_cast<std::size_t>(n - 1));
      } else if (buffer[0] & TIOCPKT_FLUSHREAD) {
        // The port's open purges too; the purge after the 5-baud address
        // comes two seconds after anything else. The ECU answers W1 after
        // the address; a purge that follows at once (some drivers purge in
        // two steps) moves that moment on, so the sync is never purged.
        const auto now = PeerClock::now();
        if ((now - lastFlush_ > std::chrono::milliseconds(1500) &&
             lastFlush_ != PeerClock::time_point{}) ||
            syncDue_ != PeerClock::time_point{}) {
          syncDue_ = now + kW1;
        }
        lastFlush_ = now;
        pending_.clear();
      }
    }
  }

  uint8_t dropAt_;
  uint8_t trickleAt_;
  bool trickling_ = false;
  PeerClock::time_point lastTrickle_{};
  std::atomic<bool> trickled_{false};
  int master_ = -1;
  int holder_ = -1;
  std::string slavePath_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> dropped_{false};
  std::vector<uint8_t> pending_;
  bool awaitInvertedKw2_ = false;
  PeerClock::time_point lastFlush_{};
  // When the sync and key bytes are due after a 5-baud address (W1).
  PeerClock::time_point syncDue_{};
  static constexpr std::chrono::milliseconds kW1{60};
};
}  // namespace offaccel::test
