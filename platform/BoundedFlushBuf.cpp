#include "platform/BoundedFlushBuf.h"

#include <algorithm>
#include <ostream>

namespace offaccel {

namespace {

using Steady = std::chrono::steady_clock;

// Lines in `bytes`, a last one without its line feed included.
std::size_t LinesIn(std::string_view bytes) {
  if (bytes.empty()) return 0;
  return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) +
         (bytes.back() == '\n' ? 0 : 1);
}

}  // namespace

BoundedFlushBuf::BoundedFlushBuf(std::chrono::milliseconds maxWait,
                                 std::chrono::milliseconds overallWait, std::size_t heldMax)
    : maxWait_(maxWait), waitLeft_(overallWait), heldMax_(heldMax) {}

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
  // A sink that is behind already gets no wait: the run goes on, and what
  // is held goes out as the sink drains.
  const bool behind = !held_.empty();
  if (!pending_.empty()) {
    std::string bytes = SinkBytes(pending_);
    pending_.clear();
    if (failed_ || held_.size() + bytes.size() > heldMax_) {
      Drop(bytes);
    } else {
      held_ += bytes;
    }
  }
  if (!held_.empty()) HandOnHeld(behind ? Steady::duration::zero() : Steady::duration(maxWait_));
  return failed_ ? -1 : 0;
}

void BoundedFlushBuf::Drain(bool stopped) {
  sync();
  if (!held_.empty()) HandOnHeld(stopped ? Steady::duration(maxWait_) : waitLeft_);
  Drop(held_);
  held_.clear();
}

void BoundedFlushBuf::HandOnHeld(Steady::duration wait) {
  const auto started = Steady::now();
  const std::size_t taken = HandOn(held_, started + std::min(wait, waitLeft_));
  held_.erase(0, std::min(taken, held_.size()));
  waitLeft_ -= std::min(waitLeft_, Steady::now() - started);
  if (failed_) {
    Drop(held_);
    held_.clear();
  }
}

void BoundedFlushBuf::Drop(std::string_view bytes) {
  dropped_ += bytes.size();
  droppedLines_ += LinesIn(bytes);
}

void FinishOutput(BoundedFlushBuf& out, BoundedFlushBuf& err, bool stopped) {
  out.Drain(stopped);
  err.pubsync();
  const std::size_t lines = out.DroppedLines() + err.DroppedLines();
  const char* noun = lines == 1 ? " line" : " lines";
  if (out.Failed()) {
    // As the usual tools say it: the output asked for did not arrive.
    std::ostream(&err) << "offaccel: write error: " << lines << noun << " of output lost.\n";
  } else if (lines > 0) {
    std::ostream(&err) << "offaccel: " << lines << noun
                       << " of output dropped: nothing read them in time.\n";
  }
  err.Drain(stopped);
}

}  // namespace offaccel
