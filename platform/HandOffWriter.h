#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace offaccel {

// Writes text through a call that may block for any time (a console while
// the user holds a mouse selection in it, a file on a stalled network share)
// without holding the caller beyond its deadline: the call runs on a thread
// of its own, one text at a time. Offer hands a text over once the text
// before it is written and waits for it to be written, both only until the
// deadline: a text that could not be handed over by then is refused; one
// handed over but not written by then stays with the writer and is written
// when the call returns. A call that never returns costs the writer's thread,
// never the caller.
class HandOffWriter {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  using Write = std::function<void(const std::string& text)>;

  explicit HandOffWriter(Write write);
  // Does not wait for a write that blocks: the thread is left to finish it
  // (or to end with the process).
  ~HandOffWriter();
  HandOffWriter(const HandOffWriter&) = delete;
  HandOffWriter& operator=(const HandOffWriter&) = delete;

  // True when the text was handed over (written, or being written).
  bool Offer(std::string text, Deadline deadline);

 private:
  struct Shared;
  // The thread's body: writes each text handed over, ends once stopped with
  // nothing pending.
  static void Run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  bool threadStarted_ = false;
  bool noThread_ = false;  // no thread could be made: texts are written here
};

}  // namespace offaccel
