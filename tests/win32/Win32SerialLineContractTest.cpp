// The read rules of every line, on the Win32 port: a COM port of wine that is
// a pseudo-terminal, with the peer of wine_pty_peer echo on its other side.
// The test has that peer send bytes through a FIFO (OFFACCEL_TEST_COM_PEER).
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "platform/win32/Win32Clock.h"
#include "platform/win32/Win32SerialLine.h"
#include "tests/contract/RealClockSchedule.h"
#include "tests/contract/SerialLineContract.h"

namespace offaccel::test {

class Win32SerialLineBackend {
 public:
  static std::string Unavailable() {
    if (Setting("OFFACCEL_TEST_COM").empty()) return "no COM port given (OFFACCEL_TEST_COM)";
    if (Setting("OFFACCEL_TEST_COM_PEER").empty()) {
      return "no way to the port's peer given (OFFACCEL_TEST_COM_PEER)";
    }
    return {};
  }
  // The driver's timers may end a time-out one tick early.
  static constexpr std::chrono::nanoseconds kEarly = std::chrono::milliseconds(10);
  static constexpr std::chrono::nanoseconds kLate = std::chrono::milliseconds(100);
  static constexpr bool kVirtualTime = false;
  static constexpr bool kWakesForThePeer = true;
  static constexpr int kNoSuchPort = ERROR_FILE_NOT_FOUND;
  static constexpr int kNotOpen = ERROR_INVALID_HANDLE;

  Win32SerialLineBackend()
      : toPeer_(CreateFileA(Setting("OFFACCEL_TEST_COM_PEER").c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr)) {
    EXPECT_NE(toPeer_, INVALID_HANDLE_VALUE) << "the peer's FIFO, error " << GetLastError();
  }
  ~Win32SerialLineBackend() {
    // The peer and the port are the same for every test of this run: let
    // bytes still under way arrive, so that the next test's purge takes them.
    Settle();
    schedule_.reset();
    if (toPeer_ != INVALID_HANDLE_VALUE) CloseHandle(toPeer_);
  }
  Win32SerialLineBackend(const Win32SerialLineBackend&) = delete;
  Win32SerialLineBackend& operator=(const Win32SerialLineBackend&) = delete;

  SerialLine& Line() { return line_; }
  std::chrono::nanoseconds Now() { return clock_.Now(); }
  std::string Port() { return Setting("OFFACCEL_TEST_COM"); }
  std::string MissingPort() { return "COM199"; }
  std::unique_ptr<SerialLine> NewLine(const std::string&) {
    return std::make_unique<Win32SerialLine>();
  }
  void Send(const std::vector<uint8_t>& bytes,
            const std::function<void(std::chrono::nanoseconds)>& sending) {
    sending(clock_.Now());
    DWORD written = 0;
    EXPECT_TRUE(
        WriteFile(toPeer_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        << GetLastError();
    EXPECT_EQ(written, bytes.size());
  }
  // The FIFO, the peer's thread, the pseudo-terminal and wine lie between.
  void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }
  void At(std::chrono::nanoseconds at, std::function<void()> action) {
    schedule_->At(at, std::move(action));
  }

 private:
  static std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  }

  Win32Clock clock_;
  HANDLE toPeer_;
  Win32SerialLine line_;
  std::optional<RealClockSchedule> schedule_{std::in_place, clock_};
};

INSTANTIATE_TYPED_TEST_SUITE_P(Win32SerialLineContract, SerialLineContract, Win32SerialLineBackend);

}  // namespace offaccel::test
