#include "platform/win32/Win32SerialLine.h"

#include <windows.h>

#include <memory>

#include "platform/win32/BoundedCall.h"
#include "platform/win32/HandleCalls.h"
#include "platform/win32/OverlappedTransfer.h"
#include "platform/win32/PortSettings.h"
#include "platform/win32/SetupApiAdapterIdentity.h"
#include "platform/win32/WideText.h"

namespace offaccel {

namespace {

// How long a drain may take beyond the time its bytes need on the line: a
// driver that has not handed them to the chip by then has stalled.
constexpr uint64_t kDrainSlackMs = 1000;

// The port's overlapped I/O: one transfer on the port's event.
class PortIo : public OverlappedIo {
 public:
  PortIo(HANDLE handle, HANDLE event) : handle_(handle) { overlapped_.hEvent = event; }

  int Start(bool read, void* buffer, uint32_t count, uint32_t& done) override {
    ResetEvent(overlapped_.hEvent);
    DWORD n = 0;
    const BOOL finished = read ? ReadFile(handle_, buffer, count, &n, &overlapped_)
                               : WriteFile(handle_, buffer, count, &n, &overlapped_);
    done = n;
    if (finished) return 0;
    return GetLastError() == ERROR_IO_PENDING ? static_cast<int>(ERROR_IO_PENDING) : LastError();
  }
  bool WaitFor(uint32_t milliseconds) override {
    return WaitForSingleObject(overlapped_.hEvent, milliseconds) != WAIT_TIMEOUT;
  }
  void Cancel() override { CancelIoEx(handle_, &overlapped_); }
  int Finish(uint32_t& done) override {
    DWORD n = 0;
    const BOOL ok = GetOverlappedResult(handle_, &overlapped_, &n, TRUE);
    done = n;
    return ok ? 0 : LastError();
  }

 private:
  HANDLE handle_;
  OVERLAPPED overlapped_{};
};

}  // namespace

Win32SerialLine::Win32SerialLine() {
  event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

Win32SerialLine::~Win32SerialLine() {
  Close();
  if (event_ != nullptr) CloseHandle(event_);
}

int Win32SerialLine::Open(const std::string& portName) {
  Close();
  if (event_ == nullptr) return LastError();
  const std::wstring path = L"\\\\.\\" + Utf8ToWide(portName);
  // Read and write, no sharing, an existing device only.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  handle_ = h;
  portName_ = portName;
  return 0;
}

void Win32SerialLine::Close() {
  if (handle_ == nullptr) return;
  CloseHandle(handle_);  // ends break, DTR and pending I/O with it
  handle_ = nullptr;
  dtrRaised_ = false;
  unsent_ = 0;
}

int Win32SerialLine::Purge(unsigned flags) {
  DWORD actions = 0;
  if (flags & purgeTxAbort) actions |= PURGE_TXABORT;
  if (flags & purgeRxAbort) actions |= PURGE_RXABORT;
  if (flags & purgeTxClear) actions |= PURGE_TXCLEAR;
  if (flags & purgeRxClear) actions |= PURGE_RXCLEAR;
  if (!PurgeComm(handle_, actions)) return LastError();
  if (flags & (purgeTxAbort | purgeTxClear)) unsent_ = 0;
  return 0;
}

int Win32SerialLine::ReadRate(int32_t& baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle_, &dcb)) return LastError();
  baud = static_cast<int32_t>(dcb.BaudRate);
  return 0;
}

int Win32SerialLine::Configure(int32_t baud) {
  // Nothing waits for port events; the mask is set as the driver expects it.
  if (!SetCommMask(handle_, EV_RXCHAR)) return LastError();
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle_, &dcb)) return LastError();
  ApplyPortSettings(dcb, baud, dtrRaised_);
  if (!SetCommState(handle_, &dcb)) return LastError();
  rate_ = baud;
  // The queue sizes are a recommendation the driver may refuse (some
  // virtual and Bluetooth ports do); the port works with its own.
  SetupComm(handle_, 4096, 300);
  return 0;
}

int Win32SerialLine::RaiseDtr() {
  if (EscapeCommFunction(handle_, SETDTR)) {
    dtrRaised_ = true;
    return 0;
  }
  const int err = LastError();
  // A device without modem lines has no DTR to raise.
  if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION) return 0;
  return err;
}

int Win32SerialLine::SetBreak() {
  return SetCommBreak(handle_) ? 0 : LastError();
}

int Win32SerialLine::ClearBreak() {
  return ClearCommBreak(handle_) ? 0 : LastError();
}

int Win32SerialLine::SetTimeouts(const SerialTimeouts& timeouts) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
  t.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
  t.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
  t.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
  t.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
  return SetCommTimeouts(handle_, &t) ? 0 : LastError();
}

void Win32SerialLine::SetStopCheck(std::function<bool()> stopRequested) {
  stopRequested_ = std::move(stopRequested);
}

int Win32SerialLine::Transfer(bool read, void* buffer, uint32_t count, uint32_t& transferred) {
  PortIo io(handle_, event_);
  return RunOverlappedTransfer(io, read, buffer, count, transferred, stopRequested_);
}

int Win32SerialLine::Read(uint8_t* dst, uint32_t max, uint32_t& got) {
  return Transfer(true, dst, max, got);
}

int Win32SerialLine::Write(const uint8_t* src, uint32_t count, uint32_t& written) {
  // WriteFile only reads the buffer.
  const int err = Transfer(false, const_cast<uint8_t*>(src), count, written);
  unsent_ += written;
  return err;
}

std::chrono::milliseconds Win32SerialLine::DrainBound() const {
  // Ten bit times per byte (8N1) at the rate last set.
  const uint64_t rate = rate_ > 0 ? static_cast<uint64_t>(rate_) : 1;
  return std::chrono::milliseconds(kDrainSlackMs + (unsent_ * 10 * 1000 + rate - 1) / rate);
}

int Win32SerialLine::Drain() {
  if (handle_ == nullptr) return ERROR_INVALID_HANDLE;
  // FlushFileBuffers waits for the driver without a bound of its own, so it
  // runs on a thread of its own with a handle of its own (closed by that
  // thread once the call is over, whenever that is). A drain not over
  // within its bound is cancelled, the port's I/O with it, and fails with
  // ERROR_TIMEOUT: the attempt ends there and the port is closed.
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle_, GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return LastError();
  const std::shared_ptr<void> ownHandle(own, CloseHandle);
  const HANDLE port = handle_;
  const int err =
      CallWithin([ownHandle] { return FlushFileBuffers(ownHandle.get()) ? 0 : LastError(); },
                 [port] { CancelIoEx(port, nullptr); }, DrainBound());
  if (err == 0) unsent_ = 0;
  return err;
}

AdapterIdentity Win32SerialLine::Identify() {
  if (handle_ == nullptr) return {};
  return SetupApiAdapterIdentity(portName_);
}

}  // namespace offaccel
