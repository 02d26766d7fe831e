#include "platform/HandOffWriter.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace offaccel {

// What the caller and the writer's thread share; it lives as long as either
// of them holds it, so a thread still blocked in a write when the writer is
// gone touches nothing that has been freed.
struct HandOffWriter::Shared {
  explicit Shared(Write w) : write(std::move(w)) {}

  const Write write;
  std::mutex mutex;
  std::condition_variable changed;
  std::string text;      // handed over, not yet taken by the thread
  bool pending = false;  // a text is handed over and not yet written
  bool stop = false;     // the writer is gone: end once nothing is pending
  std::uint64_t handed = 0;
  std::uint64_t written = 0;
};

void HandOffWriter::Run(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&] { return s.pending || s.stop; });
    if (!s.pending) return;
    const std::string taken = std::move(s.text);
    s.text.clear();
    lock.unlock();
    try {
      s.write(taken);
    } catch (...) {
      // A text that could not be written (no memory to convert it) is lost
      // alone; the thread goes on with the next.
    }
    lock.lock();
    s.pending = false;
    ++s.written;
    s.changed.notify_all();
  }
}

HandOffWriter::HandOffWriter(Write write) : shared_(std::make_shared<Shared>(std::move(write))) {}

HandOffWriter::~HandOffWriter() {
  if (!threadStarted_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->changed.notify_all();
}

bool HandOffWriter::Offer(std::string text, Deadline deadline) {
  if (!threadStarted_ && !noThread_) {
    try {
      std::thread([shared = shared_] { Run(shared); }).detach();
      threadStarted_ = true;
    } catch (const std::system_error&) {
      noThread_ = true;  // out of threads: written as it comes, as before there was one
    }
  }
  if (noThread_) {
    try {
      shared_->write(text);
    } catch (...) {
      // lost alone, as on the thread
    }
    return true;
  }
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  if (!s.changed.wait_until(lock, deadline, [&] { return !s.pending; })) return false;
  s.text = std::move(text);
  s.pending = true;
  const std::uint64_t ticket = ++s.handed;
  s.changed.notify_all();
  // Written before the caller goes on where the sink is quick, so that what
  // two writers write to one console stays in order.
  s.changed.wait_until(lock, deadline, [&] { return s.written >= ticket; });
  return true;
}

}  // namespace offaccel
