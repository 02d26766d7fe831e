#pragma once
#include <filesystem>

namespace offaccel {

// The latency timer of an FTDI chip (the ftdi_sio driver's latency_timer
// attribute), lowered to 1 ms while the port is open and given its old value
// back when the port closes: the module hurries answers for its own run and
// leaves the cable as it found it for the next program. The attribute stays
// open in between, so the value goes back to the device it was taken from.
class FtdiLatencyTimer {
 public:
  FtdiLatencyTimer() = default;
  ~FtdiLatencyTimer() { Restore(); }
  FtdiLatencyTimer(const FtdiLatencyTimer&) = delete;
  FtdiLatencyTimer& operator=(const FtdiLatencyTimer&) = delete;

  // Sets the timer of the tty device in `device` (its sysfs directory) to
  // 1 ms when the device is ftdi_sio's, its timer is above 1 ms and the user
  // may write it. Otherwise nothing is written.
  void Lower(const std::filesystem::path& device);
  // Writes the old value back where Lower changed it; nothing otherwise.
  void Restore();

 private:
  int fd_ = -1;  // the attribute Lower wrote, open until Restore
  int oldMs_ = 0;
};

}  // namespace offaccel
