// How an overlapped port transfer's ending becomes a result: a table over the
// system's codes, read or write, and whether this module gave the transfer up.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "platform/win32/OverlappedTransfer.h"
#include "support/RowName.h"

namespace offaccel {
namespace {

struct TransferRow {
  const char* name;
  bool read;
  DWORD startResult;     // 0: finished at once, ERROR_IO_PENDING: runs on
  DWORD endResult;       // how the running transfer ends by itself
  bool stopRequested;    // a stop request comes while it runs
  DWORD resultIfCancel;  // how it ends once given up
  int expectedResult;
  uint32_t expectedCount;
  bool expectCancel;
};
using test::PrintTo;

// The system's side of one transfer of 8 bytes, 3 of which came before the end.
class FakeOverlappedIo : public OverlappedIo {
 public:
  explicit FakeOverlappedIo(const TransferRow& row) : row_(row) {}

  int Start(bool read, void*, uint32_t count, uint32_t& done) override {
    EXPECT_EQ(read, row_.read);
    done = row_.startResult == 0 ? count : 0;
    return static_cast<int>(row_.startResult);
  }
  // A transfer that a stop request meets runs until it is given up.
  bool WaitFor(uint32_t) override { return !row_.stopRequested || cancelled; }
  void Cancel() override { cancelled = true; }
  int Finish(uint32_t& done) override {
    done = 3;
    return static_cast<int>(cancelled ? row_.resultIfCancel : row_.endResult);
  }

  bool cancelled = false;

 private:
  const TransferRow& row_;
};

class OverlappedTransferTable : public testing::TestWithParam<TransferRow> {};

TEST_P(OverlappedTransferTable, EndingBecomesResult) {
  const TransferRow& row = GetParam();
  FakeOverlappedIo io(row);
  uint8_t buffer[8]{};
  uint32_t transferred = 99;
  const int result = RunOverlappedTransfer(io, row.read, buffer, sizeof buffer, transferred,
                                           [&] { return row.stopRequested; });
  EXPECT_EQ(result, row.expectedResult);
  EXPECT_EQ(transferred, row.expectedCount);
  EXPECT_EQ(io.cancelled, row.expectCancel);
}

constexpr bool kRead = true;
constexpr bool kWrite = false;
constexpr DWORD kPending = ERROR_IO_PENDING;

INSTANTIATE_TEST_SUITE_P(
    Codes, OverlappedTransferTable,
    testing::Values(
        // Windows: the port time-out is a success with the bytes so far.
        TransferRow{"read time-out as Windows reports it", kRead, kPending, 0, false, 0, 0, 3,
                    false},
        TransferRow{"write time-out as Windows reports it", kWrite, kPending, 0, false, 0, 0, 3,
                    false},
        TransferRow{"finished at once", kRead, 0, 0, false, 0, 0, 8, false},
        // wine: the same time-out reported as ERROR_TIMEOUT.
        TransferRow{"read time-out as wine reports it", kRead, kPending, ERROR_TIMEOUT, false, 0, 0,
                    3, false},
        TransferRow{"write time-out as wine reports it", kWrite, kPending, ERROR_TIMEOUT, false, 0,
                    0, 3, false},
        // Real failures: a stalled USB write, a driver that aborts a read.
        TransferRow{"read semaphore time-out", kRead, kPending, ERROR_SEM_TIMEOUT, false, 0,
                    ERROR_SEM_TIMEOUT, 0, false},
        TransferRow{"write semaphore time-out", kWrite, kPending, ERROR_SEM_TIMEOUT, false, 0,
                    ERROR_SEM_TIMEOUT, 0, false},
        TransferRow{"read aborted by the driver", kRead, kPending, ERROR_OPERATION_ABORTED, false,
                    0, ERROR_OPERATION_ABORTED, 0, false},
        TransferRow{"write aborted by the driver", kWrite, kPending, ERROR_OPERATION_ABORTED, false,
                    0, ERROR_OPERATION_ABORTED, 0, false},
        TransferRow{"read of a removed device", kRead, kPending, ERROR_DEVICE_REMOVED, false, 0,
                    ERROR_DEVICE_REMOVED, 0, false},
        TransferRow{"read refused at its start", kRead, ERROR_ACCESS_DENIED, 0, false, 0,
                    ERROR_ACCESS_DENIED, 0, false},
        // A stop request: a read is given up, and the abort is ours.
        TransferRow{"read given up on a stop", kRead, kPending, 0, true, ERROR_OPERATION_ABORTED, 0,
                    3, true},
        TransferRow{"read failing while given up", kRead, kPending, 0, true, ERROR_GEN_FAILURE,
                    ERROR_GEN_FAILURE, 0, true},
        // A write is never given up: an abort during a stop is still not ours.
        TransferRow{"write aborted during a stop", kWrite, kPending, ERROR_OPERATION_ABORTED, true,
                    0, ERROR_OPERATION_ABORTED, 0, false}),
    test::RowName{});

}  // namespace
}  // namespace offaccel
