#pragma once
#include <chrono>
#include <streambuf>
#include <string>

namespace offaccel {

// An output stream buffer over a descriptor (standard output or error of the
// automation mode) that never holds the module: text is handed on at every
// flush, which waits at most `maxWait` for room (a full pipe nobody reads, a
// terminal on hold) and drops what does not fit by then. Once text was
// dropped, later flushes do not wait until the descriptor takes text again,
// so a stop signal is acted on at once.
class BoundedWriteBuf : public std::streambuf {
 public:
  explicit BoundedWriteBuf(int fd,
                           std::chrono::milliseconds maxWait = std::chrono::milliseconds(200));
  ~BoundedWriteBuf() override;
  BoundedWriteBuf(const BoundedWriteBuf&) = delete;
  BoundedWriteBuf& operator=(const BoundedWriteBuf&) = delete;

  // Bytes dropped so far because the descriptor took no more in time.
  std::size_t Dropped() const { return dropped_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  int fd_;
  std::chrono::milliseconds maxWait_;
  std::string pending_;
  bool stalled_ = false;
  std::size_t dropped_ = 0;
};

}  // namespace offaccel
