/*
 * Gathers written text in memory and hands it on only at a flush, which waits at most maxWait_, or
 * not at all after a flush that fell short.
 */
#include "platform/BoundedFlushBuf.h"

namespace offaccel {

BoundedFlushBuf::BoundedFlushBuf(std::chrono::milliseconds maxWait) : maxWait_(maxWait) {}

BoundedFlushBuf::int_type BoundedFlushBuf::overflow(int_type ch) {
  if (!traits_type::eq_int_type(ch, traits_type::eof()))
    pending_.push_back(traits_type::to_char_type(ch));
  return traits_type::not_eof(ch);
}

std::streamsize BoundedFlushBuf::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  return n;
}

int BoundedFlushBuf::sync() {
  if (pending_.empty()) return 0;
  std::string text;
  // Emptied before the hand-over, so a rest is dropped, not retried: 60 of 100 bytes taken adds 40
  // to dropped_.
  text.swap(pending_);
  const auto wait = stalled_ ? std::chrono::milliseconds(0) : maxWait_;
  const std::size_t done = HandOn(text, std::chrono::steady_clock::now() + wait);
  stalled_ = done < text.size();
  dropped_ += text.size() - done;
  return 0;
}

}  // namespace offaccel
