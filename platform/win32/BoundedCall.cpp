#include "platform/win32/BoundedCall.h"

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace offaccel {

namespace {

constexpr std::chrono::milliseconds kCancelGrace{100};

// What the caller and the call's thread share; it lives as long as either
// holds it, so a call that ends after its caller gave up touches nothing
// that has been freed.
struct CallState {
  std::function<int()> call;
  std::mutex mutex;
  std::condition_variable over;
  bool done = false;
  int result = 0;
};

}  // namespace

int CallWithin(std::function<int()> call, const std::function<void()>& cancel,
               std::chrono::milliseconds bound) {
  auto state = std::make_shared<CallState>();
  state->call = std::move(call);
  try {
    std::thread([state] {
      const int result = state->call();
      state->call = nullptr;  // what the call holds is released here, once it is over
      std::lock_guard lock(state->mutex);
      state->result = result;
      state->done = true;
      state->over.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  std::unique_lock lock(state->mutex);
  if (state->over.wait_for(lock, bound, [&] { return state->done; })) return state->result;
  lock.unlock();
  if (cancel) cancel();
  // A call that takes its cancellation ends at once and lets go of what it
  // holds before the caller goes on (a port handle of its own would keep the
  // port from opening again).
  lock.lock();
  state->over.wait_for(lock, kCancelGrace, [&] { return state->done; });
  return ERROR_TIMEOUT;
}

}  // namespace offaccel
