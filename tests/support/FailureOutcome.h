#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "shell/core/HeadlessRun.h"
#include "shell/core/StatusTexts.h"
#include "worker/TControlBlock.h"

namespace offaccel::test {

// A run that ended in status 5 names its reason: the outcome the window and
// automation mode show holds `reason`.
inline void ExpectFailureNamed(const TControlBlock& ctl, std::string_view reason) {
  const TOutcomeFacts facts = OutcomeFactsOf(ctl);
  EXPECT_EQ(HeadlessExitCode(facts), exitFailed);
  const auto outcome = OutcomeText(facts);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_NE(outcome->Text.find(reason), std::string::npos) << outcome->Text;
}

}  // namespace offaccel::test
