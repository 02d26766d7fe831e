// A writer whose sink may block for any time: texts reach a quick sink in
// order, each before Offer returns; a sink that blocks holds one text, and
// later texts are refused at their deadline instead of waiting; once the sink
// takes text again the held one is written and new ones go through. A
// writer destroyed while its sink blocks returns at once. No timing is
// judged: the blocked sink ends only when the test lets it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HandOffWriter.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A sink that records what it was given and blocks while it is held.
class GateSink {
 public:
  void Write(const std::string& text) {
    std::unique_lock lock(mutex_);
    written_.push_back(text);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    ++returned_;
    changed_.notify_all();
  }
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Let() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `count` texts have been given (or a while has passed).
  std::vector<std::string> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return written_.size() >= count; });
    return written_;
  }
  std::vector<std::string> Written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  // Waits until the writes given have returned, so that the sink may go.
  void WaitUntilReturned() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return returned_ == written_.size(); });
  }
  ~GateSink() { WaitUntilReturned(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> written_;
  std::size_t returned_ = 0;
  bool held_ = false;
};

TEST(HandOffWriter, AQuickSinkGetsEveryTextInOrderBeforeOfferReturns) {
  GateSink sink;
  HandOffWriter writer([&](const std::string& text) { sink.Write(text); });
  for (const char* text : {"Простой\n", "Инициализация Fast\n", "Обмен\n"}) {
    ASSERT_TRUE(writer.Offer(text, Steady::now() + 30s));
    EXPECT_EQ(sink.Written().back(), text);
  }
  EXPECT_EQ(sink.Written().size(), 3u);
}

TEST(HandOffWriter, ABlockedSinkHoldsOneTextAndTheRestIsRefusedUntilItTakesTextAgain) {
  GateSink sink;
  HandOffWriter writer([&](const std::string& text) { sink.Write(text); });
  sink.Hold();
  // Handed over, though not written by its deadline: the sink holds it.
  EXPECT_TRUE(writer.Offer("first\n", Steady::now() + 20ms));
  EXPECT_EQ(sink.WaitFor(1), std::vector<std::string>{"first\n"});
  // The sink still blocks: refused at the deadline, and at once when it has passed.
  EXPECT_FALSE(writer.Offer("second\n", Steady::now() + 20ms));
  EXPECT_FALSE(writer.Offer("third\n", Steady::now()));
  sink.Let();
  EXPECT_TRUE(writer.Offer("fourth\n", Steady::now() + 30s));
  EXPECT_EQ(sink.Written(), (std::vector<std::string>{"first\n", "fourth\n"}));
}

TEST(HandOffWriter, GoingAwayDoesNotWaitForABlockedSink) {
  GateSink sink;
  sink.Hold();
  {
    HandOffWriter writer([&](const std::string& text) { sink.Write(text); });
    EXPECT_TRUE(writer.Offer("held\n", Steady::now() + 20ms));
    sink.WaitFor(1);
  }  // returns while the sink still blocks
  sink.Let();
  EXPECT_EQ(sink.Written(), std::vector<std::string>{"held\n"});
}

}  // namespace
}  // namespace offaccel
