#pragma once
// A USB serial chip (UsbChip) attached to the guest through qemu's usb-redir
// device: this side speaks the usbredir protocol as the USB host would, over
// the socket qemu's character device connects to. Bytes the guest's driver
// writes to the bulk-out endpoint go to the far side stamped on arrival;
// bytes for the tester wait for the driver's next bulk-in request.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QemuTrace.h"
#include "UsbChip.h"

struct usbredirparser;

namespace offaccel::drivers {

class UsbRedirDevice {
 public:
  using TesterBytes = std::function<void(const std::vector<uint8_t>&, HostTime)>;
  UsbRedirDevice(UsbChipKind kind, int socket, TesterBytes testerBytes,
                 std::function<void(const LineChange&)> change,
                 std::function<void(const std::string&)> log);
  ~UsbRedirDevice();
  UsbRedirDevice(const UsbRedirDevice&) = delete;
  UsbRedirDevice& operator=(const UsbRedirDevice&) = delete;

  // Reads what qemu sent; false once the connection is gone.
  bool OnReadable();
  // Bytes from the far side to the tester.
  void ToTester(const std::vector<uint8_t>& bytes);
  // Writes what is queued for qemu.
  void Flush();

  // The parser's callbacks (static trampolines find the device by `priv`).
  void OnHello();
  void OnControl(uint64_t id, const void* header, uint8_t* data, int length);
  void OnBulk(uint64_t id, const void* header, uint8_t* data, int length);
  void OnCancel(uint64_t id);
  usbredirparser* Parser() { return parser_; }
  int Socket() const { return socket_; }
  void Log(const std::string& text) { log_(text); }

 private:
  void CompleteBulkIn();

  usbredirparser* parser_ = nullptr;
  int socket_;
  UsbChip chip_;
  TesterBytes testerBytes_;
  std::function<void(const LineChange&)> change_;
  std::function<void(const std::string&)> log_;
  struct PendingIn {
    uint64_t id;
    uint32_t length;
  };
  std::deque<PendingIn> pendingIn_;
  std::deque<uint8_t> toTester_;
  bool closed_ = false;
};

}  // namespace offaccel::drivers
