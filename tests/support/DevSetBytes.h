#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "worker/DevSetFile.h"

namespace offaccel::test {

// "dev.set" as a run must leave it, stated from named corrections, e.g.
//   DevSetBytes({.TiniLAdj = 1, .TiniHAdj = 2})
// Four 32-bit little-endian records (TiniLAdj, TiniHAdj, RtoAdj, P4Adj),
// 16 bytes, laid out here and not by the module's own encoder. The file a
// run leaves is exactly this when nothing could be learned: no adapter, no
// port, or a start-up that never let the worker run.
std::string DevSetBytes(const TDevSet& corrections);

// A run on the real clock whose wake-up the ECU may have refused (a busy
// machine stretches a pulse), so that the pulse corrections were learned
// anew: "dev.set" holds 16 bytes, TiniLAdj and TiniHAdj lie within
// [lowest, highest], and RtoAdj and P4Adj are those of `before`, as the
// module never learns them.
testing::AssertionResult DevSetRecalibrated(std::string_view file, const TDevSet& before,
                                            int32_t lowest = -25, int32_t highest = 25);

}  // namespace offaccel::test
