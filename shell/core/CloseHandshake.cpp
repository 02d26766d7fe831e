#include "shell/core/CloseHandshake.h"

#include <chrono>
#include <thread>

namespace offaccel {

namespace {

// Between two looks at the worker: it gets the processor meanwhile.
constexpr auto kLookPause = std::chrono::milliseconds(5);

}  // namespace

void TCloseHandshake::Run(const TBetweenLooks& betweenLooks) {
  // The flag first, so that a close before the worker's cmdAlive is not lost.
  ctl_.CloseRequested.store(true);
  ctl_.Command.store(0);
  WaitForWorker(betweenLooks);
  if (watch_ != nullptr) watch_->JoinWorker();
}

void TCloseHandshake::WaitForWorker(const TBetweenLooks& betweenLooks) const {
  while (!WorkerAnswered()) {
    if (betweenLooks) betweenLooks();
    std::this_thread::sleep_for(kLookPause);
  }
}

bool TCloseHandshake::WorkerAnswered() const {
  return ctl_.Command.load() == cmdDone || watch_ == nullptr || watch_->WorkerGone();
}

}  // namespace offaccel
