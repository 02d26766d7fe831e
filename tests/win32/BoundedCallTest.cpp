// A blocking call run within a bound: a call that ends gives its result; one
// that does not is cancelled and reported as a time-out while it is still
// blocked, whether or not it takes the cancellation; what it holds is let go
// only once it is over. No timing is judged: a stalled call here ends only
// when the test lets it.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/win32/BoundedCall.h"
#include "support/RowName.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;
using test::PrintTo;

struct CallRow {
  const char* name;
  bool stalls;       // the call waits until it is released
  bool takesCancel;  // cancel releases it
  int result;        // what the call returns once it ends
  int expected;      // what CallWithin returns
};

class CallWithinBound : public testing::TestWithParam<CallRow> {};

TEST_P(CallWithinBound, ReturnsTheResultOrATimeOutWhileTheCallIsStillBlocked) {
  const CallRow& row = GetParam();
  HANDLE release = CreateEventW(nullptr, TRUE, row.stalls ? FALSE : TRUE, nullptr);
  ASSERT_NE(release, nullptr);
  std::atomic<bool> callOver{false};
  std::atomic<bool> heldReleased{false};
  std::atomic<bool> releasedWhileCallRan{false};
  std::atomic<int> cancels{0};
  // Stands for the port handle of its own that a drain holds; only the
  // call's closure holds it.
  std::shared_ptr<void> held(nullptr, [&](void*) {
    releasedWhileCallRan = !callOver.load();
    heldReleased = true;
  });

  const int result = CallWithin(
      [&, held = std::move(held), r = row.result] {
        WaitForSingleObject(release, INFINITE);
        callOver = true;
        return r;
      },
      [&] {
        ++cancels;
        if (row.takesCancel) SetEvent(release);
      },
      50ms);
  EXPECT_EQ(result, row.expected);
  EXPECT_EQ(cancels.load(), row.stalls ? 1 : 0);
  if (row.stalls && !row.takesCancel) {
    EXPECT_FALSE(callOver.load()) << "CallWithin waited for a call that does not end";
    EXPECT_FALSE(heldReleased.load());
  }
  SetEvent(release);
  for (int i = 0; i < 500 && !heldReleased.load(); ++i) Sleep(10);
  EXPECT_TRUE(heldReleased.load());
  EXPECT_FALSE(releasedWhileCallRan.load());
  // The call's detached thread still stores its result and ends after it let
  // go. A test program that exits under it has once ended with a failing
  // status after every test passed (32-bit wine under qemu-i386), so it is
  // given a moment to end; nothing is judged by this wait.
  Sleep(100);
  CloseHandle(release);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallWithinBound,
                         testing::Values(CallRow{"EndsWithSuccess", false, false, 0, 0},
                                         CallRow{"EndsWithAnError", false, false, ERROR_GEN_FAILURE,
                                                 ERROR_GEN_FAILURE},
                                         CallRow{"StallsAndTakesTheCancel", true, true,
                                                 ERROR_OPERATION_ABORTED, ERROR_TIMEOUT},
                                         CallRow{"StallsForGood", true, false, 0, ERROR_TIMEOUT}),
                         test::RowName());

}  // namespace
}  // namespace offaccel
