#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "platform/ErrorText.h"
#include "shell/core/StatusTexts.h"
#include "sim/NamedScenarios.h"
#include "support/FailureOutcome.h"
#include "support/RowName.h"
#include "support/WorkerRig.h"
#include "worker/NegativeResponse.h"

namespace offaccel::test {
namespace {

using namespace std::chrono_literals;
using test::PrintTo;
using Lines = std::vector<std::string>;

SimServiceBehaviour Silent() {
  SimServiceBehaviour b;
  b.kind = SimServiceBehaviour::Silent;
  return b;
}
SimServiceBehaviour Negative() {
  SimServiceBehaviour b;
  b.kind = SimServiceBehaviour::Negative;
  return b;
}
// A count of 1 gives one 7F xx 78 answer besides the final one, -1 gives them without end. The
// kind keeps its default, which makes the final answer a positive one.
SimServiceBehaviour Pending(int count) {
  SimServiceBehaviour b;
  b.pendingCount = count;
  return b;
}

// The trace of one attempt whose fast wake-up and exchange were all answered,
// the first of its run: the adapter is named once, after the port opened.
const Lines kAnsweredAttempt = {
    "Open SIM Baud=10400 RTO=200 P4=10 DTR=ON",
    "Адаптер: имитация ftdi_sio 0403:6001 FTDI FT232R USB UART latency 1ms",
    "Fast Impulse [TiniL=25ms; TiniH=25ms]",
    "TxD(Эхо):81 10 F1 81 03 ",
    "     RxD:83 F1 10 C1 EA 8F BE ",
    "Fast Init OK",
    "3102 Learn",
    "TxD(Эхо):84 10 F1 31 04 FF FF B8 ",
    "     RxD:82 F1 10 71 04 F8 ",
    "TxD(Эхо):82 10 F1 32 04 B9 ",
    "     RxD:82 F1 10 72 04 F9 ",
    "TxD(Эхо):82 10 F1 33 04 BA ",
    "     RxD:82 F1 10 73 04 FA ",
    "TxD(Эхо):81 10 F1 82 04 ",
    "     RxD:81 F1 10 C2 44 ",
    "Close SIM",
};

TEST(Learning, AllAnsweredInTheFirstAttempt) {
  WorkerRig rig(RigOptions::Learning());
  rig.Run();
  Lines trace = rig.Trace();
  // Index 2 is read and erased below, so a shorter trace has to end the test here.
  ASSERT_GE(trace.size(), 3u);
  // The run's one notice of the grant, at its first wake-up: after the port's
  // "Open" line and the adapter's identity.
  EXPECT_EQ(trace[2], "Приоритет реального времени: SCHED_FIFO 80");
  // The notice belongs to the run and not to the attempt, so it is taken out first; the comparison
  // after it is exact and allows no line too many.
  trace.erase(trace.begin() + 2);
  EXPECT_EQ(trace, kAnsweredAttempt);
  EXPECT_EQ(rig.ctl.Progress, prAll);
  EXPECT_EQ(rig.ctl.LinkStatus, 0);
  EXPECT_EQ(rig.ctl.ExchangeDone, 1);
  EXPECT_GT(rig.ctl.ExchangeMs, 0);
  EXPECT_EQ(rig.ctl.Command, cmdAlive);
  EXPECT_EQ(rig.ctl.Phase, phIdle);
  EXPECT_TRUE(rig.Pauses().empty());
}

// Whole-procedure outcomes on a table of simulated ECUs.
struct Outcome {
  const char* name;
  // Changes a default scenario before the rig is built from it.
  std::function<void(SimScenario&)> ecu;
  // Compared as a whole, so a bit too many fails just like a missing one.
  uint8_t progress;
  // 0 alone does not tell of an answer: the PortDoesNotExist row ends with 0 too, and only
  // progress and exchangeDone set it apart.
  int32_t linkStatus;
  // 1 when the exchange ran to its end and at least one request was answered, even negatively;
  // silence to all three gives 0.
  int32_t exchangeDone;
  // At least 1, because the list of expected pauses has attempts - 1 entries.
  int attempts;
  Lines mustContain;  // in this order, not necessarily adjacent
};

// Each search starts just behind the previous match, so a line wanted three times must stand in
// the trace three times. An empty list is contained in every trace.
bool ContainsInOrder(const Lines& trace, const Lines& wanted) {
  auto it = trace.begin();
  for (const std::string& line : wanted) {
    it = std::find(it, trace.end(), line);
    if (it == trace.end()) return false;
    ++it;
  }
  return true;
}

class LearningOutcome : public testing::TestWithParam<Outcome> {};

TEST_P(LearningOutcome, EndsAsTheEcuAnswered) {
  const Outcome& row = GetParam();
  SimScenario scenario;
  row.ecu(scenario);
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.Run();

  const Lines trace = rig.Trace();
  EXPECT_EQ(rig.ctl.Progress, row.progress);
  EXPECT_EQ(rig.ctl.LinkStatus, row.linkStatus);
  EXPECT_EQ(rig.ctl.ExchangeDone, row.exchangeDone);
  EXPECT_EQ(rig.ctl.Command & cmdRun, 0) << "the request is given back at the end";
  EXPECT_EQ(rig.Count("Close SIM"), row.attempts);
  // A pause between attempts, none after the last.
  EXPECT_EQ(rig.Pauses(), std::vector<uint32_t>(static_cast<std::size_t>(row.attempts - 1), 700));
  EXPECT_TRUE(ContainsInOrder(trace, row.mustContain)) << testing::PrintToString(trace);
  EXPECT_FALSE(rig.priority.Raised());
  EXPECT_FALSE(rig.priority.FineTimer());
}

// Ten attempts are expected where no request got an answer, one where any did. A reply from
// address 0x11 instead of 0x10 ends the procedure as well, but acknowledges nothing.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, LearningOutcome,
    testing::Values(
        Outcome{"EchoOnlyForEveryRequest",
                [](SimScenario& s) {
                  // The ECU wakes up and answers the stop request, but none of the three requests
                  // between them, so the attempt has started and still ends as "no ECU".
                  s.services = {{0x31, Silent()}, {0x32, Silent()}, {0x33, Silent()}};
                },
                prStarted,
                lsNoEcu,
                0,
                10,
                {"TxD(Эхо):84 10 F1 31 04 FF FF B8 ", "RxD(dmp):No Data - Error !!!",
                 "RxD(dmp):No Data - Error !!!", "RxD(dmp):No Data - Error !!!", "ECU не отвечает",
                 "TxD(Эхо):81 10 F1 82 04 ", "     RxD:81 F1 10 C2 44 ", "Close SIM"}},
        Outcome{"OnlyRequestOneAnswered",
                [](SimScenario& s) {
                  // One answer is enough to end the procedure. Requests 2 and 3 are still sent,
                  // get only their echo and leave their progress bits clear.
                  s.services = {{0x32, Silent()}, {0x33, Silent()}};
                },
                prStarted | prStartAck,
                0,
                1,
                1,
                {"     RxD:82 F1 10 71 04 F8 ", "TxD(Эхо):82 10 F1 32 04 B9 ",
                 "RxD(dmp):No Data - Error !!!", "TxD(Эхо):82 10 F1 33 04 BA ",
                 "RxD(dmp):No Data - Error !!!"}},
        Outcome{"NegativeAnswersEverywhere",
                [](SimScenario& s) {
                  // A refusal, 7F with code 12, counts as an answer and prevents a retry, but sets
                  // no acknowledge bit.
                  s.services = {{0x31, Negative()}, {0x32, Negative()}, {0x33, Negative()}};
                },
                prStarted,
                0,
                1,
                1,
                {"     RxD:83 F1 10 7F 31 12 46 ", "     RxD:83 F1 10 7F 32 12 47 ",
                 "     RxD:83 F1 10 7F 33 12 48 "}},
        Outcome{"ForeignResponder",
                [](SimScenario& s) { s.responderAddress = 0x11; },
                prStarted,
                0,
                1,
                1,
                {"     RxD:82 F1 11 71 04 F9 "}},
        Outcome{"PendingThenFinalInTheNextRead",
                [](SimScenario& s) {
                  // 7F 31 78 only announces the answer; the final one has to be found by reading
                  // on, before request 2 goes out.
                  s.services = {{0x31, Pending(1)}};
                },
                prAll,
                0,
                1,
                1,
                {"TxD(Эхо):84 10 F1 31 04 FF FF B8 ", "     RxD:83 F1 10 7F 31 78 AC ",
                 "     RxD:82 F1 10 71 04 F8 ", "TxD(Эхо):82 10 F1 32 04 B9 "}},
        Outcome{"PendingThenFinalInTheSameRead",
                [](SimScenario& s) {
                  SimServiceBehaviour b = Pending(1);
                  // Both frames arrive in one read and must be taken apart: the trace still gives
                  // each its own line.
                  b.pendingSameRead = true;
                  s.services = {{0x31, b}};
                },
                prAll,
                0,
                1,
                1,
                {"     RxD:83 F1 10 7F 31 78 AC ", "     RxD:82 F1 10 71 04 F8 ",
                 "TxD(Эхо):82 10 F1 32 04 B9 "}},
        Outcome{"FinalBeforePending",
                [](SimScenario& s) {
                  SimServiceBehaviour b = Pending(1);
                  // The pending frame comes last and must not undo the acknowledgement already
                  // received, so the progress is still prAll.
                  b.finalBeforePending = true;
                  s.services = {{0x31, b}};
                },
                prAll,
                0,
                1,
                1,
                {"     RxD:82 F1 10 71 04 F8 ", "     RxD:83 F1 10 7F 31 78 AC ",
                 "TxD(Эхо):82 10 F1 32 04 B9 "}},
        Outcome{"PendingForeverIsGivenUp",
                [](SimScenario& s) {
                  // The wait has to end by itself. Request 3 stays unacknowledged, yet the
                  // exchange counts as done and the stop request is still sent.
                  s.services = {{0x33, Pending(-1)}};
                },
                prStarted | prStartAck | prStopAck,
                0,
                1,
                1,
                {"TxD(Эхо):82 10 F1 33 04 BA ", "     RxD:83 F1 10 7F 33 78 AE ",
                 "Ожидание окончательного ответа прервано", "TxD(Эхо):81 10 F1 82 04 "}},
        Outcome{"PortDoesNotExist",
                [](SimScenario& s) { s.portExists = false; },
                0,
                0,
                0,
                10,
                {SystemErrorText(ENOENT), "Close SIM", SystemErrorText(ENOENT), "Close SIM"}},
        Outcome{"NoAdapter",
                [](SimScenario& s) { s.adapterPresent = false; },
                0,
                lsNoAdapter,
                0,
                10,
                {"3102 Learn", "Device отсутствует", "TxD(Эхо):00 00 00 00 00 ", "Close SIM"}}),
    RowName());

TEST(Learning, SilenceAfterAPendingAnswerIsAwaitedForP3MaxOnly) {
  // The final answer came first, the pending one after it: the request is
  // read again, and the ECU says nothing more.
  SimScenario scenario;
  SimServiceBehaviour b = Pending(1);
  b.finalBeforePending = true;
  scenario.services = {{0x31, b}};
  WorkerRig rig(RigOptions::Learning(scenario));
  // Start times of the writes: [0] is the wake-up request, [1] request 1, [2] request 2. The break
  // pulse is no write and takes no entry.
  std::vector<std::chrono::nanoseconds> writes;
  rig.tap.onWrite = [&](int, const uint8_t*, uint32_t) { writes.push_back(rig.clock.Now()); };
  rig.Run();

  EXPECT_EQ(rig.Count("Нет окончательного ответа блока управления"), 1);
  EXPECT_EQ(rig.Count("RxD(dmp):No Data - Error !!!"), 1);
  ASSERT_GE(writes.size(), 3u);
  // From request 1 to request 2: its answers, then one empty read of
  // 15 x 326 + 100 = 4990 ms, within P3max, instead of 48100 ms.
  const auto gap = writes[2] - writes[1];
  // The lower bound shows that the empty read was waited out; the upper one leaves about a second
  // for the answers, so a single read of 48100 ms would break it.
  EXPECT_GT(gap, 4990ms);
  EXPECT_LT(gap, 6000ms);
  EXPECT_EQ(rig.ctl.Progress, prAll);
}

TEST(Learning, NoBytesAfterTheFirstRequestMeansNoAdapter) {
  WorkerRig rig(RigOptions::Learning());
  // Reads go dead once the number of writes exceeds this value: the read after write 1 works, the
  // one after request 1 brings nothing, not even the echo. The count runs on over the attempts, so
  // the later ones get nothing from their wake-up on.
  rig.tap.deadAfterWrites = 1;  // the fast-init request still gets its answer
  rig.Run();
  const Lines trace = rig.Trace();
  // The echo line shows what the buffer held from the wake-up read.
  EXPECT_TRUE(
      ContainsInOrder(trace, {"Fast Init OK", "3102 Learn", "TxD(Эхо):00 81 10 F1 81 03 83 F1 ",
                              "Device отсутствует", "Close SIM"}))
      << testing::PrintToString(trace);
  // A silent ECU is still sent requests 2 and 3, as the OnlyRequestOneAnswered row shows; a
  // missing echo ends the exchange after request 1.
  EXPECT_EQ(
      std::count_if(trace.begin(), trace.end(),
                    [](const std::string& l) { return l.starts_with("TxD(Эхо):82 10 F1 32"); }),
      0);
  EXPECT_EQ(rig.ctl.LinkStatus, lsNoAdapter);
  EXPECT_EQ(rig.Count("Close SIM"), 10);
  // The first exchange read waited its whole total time-out of 15 x 3200 + 100 ms.
  EXPECT_GE(rig.clock.Now(), 48100ms);
}

TEST(Learning, WithoutWakeUpFlagsEveryAttemptOnlySendsTheStopRequest) {
  WorkerRig rig(RigOptions::Learning());
  // The assignment drops the fast and the 5-baud flag and keeps the address header, in which the
  // stop request is expected below.
  rig.ctl.ProtoFlags = pfAddress;
  rig.Run();
  EXPECT_EQ(rig.Count("3102 Learn"), 10);
  EXPECT_EQ(rig.Count("TxD(Эхо):81 10 F1 82 04 "), 10);
  EXPECT_EQ(rig.Count("Fast Init OK"), 0);
  EXPECT_EQ(rig.ctl.Progress, 0);
  EXPECT_EQ(rig.ctl.LinkStatus, lsNoEcu) << "only the stop frame's echo came back";
  // Priority is raised for a wake-up only, so here there is no call at all, not even one to
  // restore it.
  EXPECT_TRUE(rig.priority.Calls().empty());
}

TEST(Learning, RetryPauseZeroRunsTheAttemptsBackToBack) {
  SimScenario scenario;
  // Without an ECU all ten attempts run, which gives nine pauses to look at.
  scenario.ecuPresent = false;
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.ctl.RetryPause = 0;
  rig.Run();
  EXPECT_EQ(rig.Count("Close SIM"), 10);
  // A pause of zero is still a sleep of 0 ms, hence nine zeros and not an empty list.
  EXPECT_EQ(rig.Pauses(), std::vector<uint32_t>(9, 0));
}

TEST(Learning, WindowClosingDuringRequestTwoStopsAfterItsAnswer) {
  WorkerRig rig(RigOptions::Learning());
  // The fourth byte is the service, behind a three-byte address header, and the count is tested
  // first so that this byte exists. Command is cleared while request 2 is being written, before
  // its answer can have come.
  rig.tap.onWrite = [&](int writeNumber, const uint8_t* bytes, uint32_t count) {
    if (count > 3 && bytes[3] == 0x32 && writeNumber > 0) rig.ctl.Command = 0;
  };
  rig.Run();
  const Lines trace = rig.Trace();
  EXPECT_TRUE(ContainsInOrder(trace, {"TxD(Эхо):82 10 F1 32 04 B9 ", "     RxD:82 F1 10 72 04 F9 ",
                                      "TxD(Эхо):81 10 F1 82 04 ", "Close SIM"}));
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "TxD(Эхо):82 10 F1 33 04 BA "), 0);
  // prStopAck comes from the answer to request 2, which is still read and evaluated although
  // Command was already 0.
  EXPECT_EQ(rig.ctl.Progress, prStarted | prStartAck | prStopAck);
  // Two requests were answered, but the exchange was cut before request 3 and so does not count as
  // done.
  EXPECT_EQ(rig.ctl.ExchangeDone, 0);
  EXPECT_EQ(rig.ctl.LinkStatus, 0);
  EXPECT_EQ(rig.Count("Close SIM"), 1);
}

// What happens 2 s into the 25.5 s pause after the first attempt.
struct PauseCase {
  const char* name;
  std::function<void(TControlBlock&)> during;
  // True expects a single attempt, false all ten with their pauses at full length.
  bool endsThePause;
};

class PauseBetweenAttempts : public testing::TestWithParam<PauseCase> {};

// A stop ends the pause at once and no further attempt starts; nothing else
// cuts it short, and its length stays RetryPause x 100 ms.
TEST_P(PauseBetweenAttempts, OnlyAStopEndsIt) {
  const PauseCase& row = GetParam();
  SimScenario scenario;
  scenario.ecuPresent = false;
  WorkerRig rig(RigOptions::Learning(scenario));
  // 255 x 100 ms is 25500 ms, long enough for a moment 2 s after the stop request to lie inside
  // the first pause.
  rig.ctl.RetryPause = 255;
  // Holds the moment of the change and also marks that it is set: every later attempt sends a stop
  // request too and must not schedule a second change.
  std::optional<std::chrono::nanoseconds> actedAt;
  // The wake-up frame 81 10 F1 81 03 and the stop frame 81 10 F1 82 04 are both five bytes long,
  // so the service byte has to tell them apart.
  rig.tap.onWrite = [&](int, const uint8_t* bytes, uint32_t count) {
    // The first stop request is out; its answer takes well under 2 s.
    if (actedAt || count != 5 || bytes[3] != 0x82) return;
    actedAt = rig.clock.Now() + 2s;
    // The clock runs the change when it reaches that moment, while Run is still in its pause. The
    // hook refers to row and rig, which both outlive the run.
    rig.clock.At(*actedAt, [&] { row.during(rig.ctl); });
  };
  rig.Run();

  ASSERT_TRUE(actedAt.has_value());
  if (row.endsThePause) {
    // Equality, not a bound: the clock may not advance at all between the stop and the end of the
    // run.
    EXPECT_EQ(rig.clock.Now(), *actedAt) << "the pause ends when the stop comes";
    EXPECT_EQ(rig.Count("Close SIM"), 1) << "no further attempt";
    // The pause is recorded with the length that was asked for, although it was cut after about 2
    // s.
    EXPECT_EQ(rig.Pauses(), std::vector<uint32_t>{25500});
  } else {
    EXPECT_EQ(rig.Count("Close SIM"), 10);
    EXPECT_EQ(rig.Pauses(), std::vector<uint32_t>(9, 25500));
    // The first pause was already under way at the change, so only the eight after it count in
    // full: at least 204 s.
    EXPECT_GE(rig.clock.Now() - *actedAt, 8 * 25500ms);
  }
  EXPECT_EQ(rig.Count("Open SIM Baud=10400 RTO=200 P4=10 DTR=ON"), rig.Count("Close SIM"));
  EXPECT_FALSE(rig.sim.IsOpen());
}

// Close does both things that closing the window does; the next two rows do one each, and either
// must be enough. StartPressedAgain sets a bit that is already set during a run, so nothing may
// change.
INSTANTIATE_TEST_SUITE_P(
    Changes, PauseBetweenAttempts,
    testing::Values(
        // The window's close: the flag, then 0 in Command.
        PauseCase{"Close", [](TControlBlock& c) { c.CloseRequested = true, c.Command = 0; }, true},
        PauseCase{"CommandCleared", [](TControlBlock& c) { c.Command = 0; }, true},
        PauseCase{"CloseFlagAlone", [](TControlBlock& c) { c.CloseRequested = true; }, true},
        PauseCase{"StartPressedAgain", [](TControlBlock& c) { c.SetCommandBits(cmdRun); }, false}),
    RowName());

// An ordinary user's run: the system refuses real-time priority at every
// wake-up, and the trace says so once, at the first.
TEST(Learning, RefusedPriorityIsTracedOncePerRun) {
  SimScenario scenario;
  scenario.ecuPresent = false;
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.priority.refuseRaise = true;
  rig.Run();
  // Ten attempts with a wake-up mean ten refusals, against which the single notice is then
  // checked.
  EXPECT_EQ(rig.Count("ECU не отвечает"), 10);
  const std::vector<std::string> trace = rig.Trace();
  const auto first =
      std::find(trace.begin(), trace.end(), "Приоритет реального времени недоступен");
  // The iterator is dereferenced and stepped back from below, so a trace without the notice must
  // end the test here.
  ASSERT_NE(first, trace.end());
  EXPECT_EQ(std::count(first + 1, trace.end(), *first), 0);
  EXPECT_EQ(*(first - 2), "Open SIM Baud=10400 RTO=200 P4=10 DTR=ON") << "at the first wake-up";
  // The adapter is named once per run, right after the first open.
  EXPECT_EQ(rig.Count(*(first - 1)), 1);
  EXPECT_EQ(*(first - 1), "Адаптер: имитация ftdi_sio 0403:6001 FTDI FT232R USB UART latency 1ms");
}

// An ECU whose every answer comes with a wrong checksum gives back more than
// the echo, none of it readable: the outcome names that, not a bare failure
// and not "no ECU".
TEST(Learning, AnswersThatCannotBeReadAreNamed) {
  SimScenario scenario = NamedScenario("SIM").value();
  for (const uint8_t service : {0x81, 0x82, 0x31, 0x32, 0x33}) {
    scenario.services[service].wrongChecksum = true;
  }
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.ctl.RetryPause = 0;
  rig.Run();

  EXPECT_EQ(rig.ctl.Progress, 0);
  EXPECT_EQ(rig.ctl.LinkStatus, lsUnreadAnswer);
  EXPECT_EQ(rig.Count("Ответ блока управления не распознан"), 10);
  EXPECT_EQ(rig.Count("ECU не отвечает") + rig.Count("Device отсутствует"), 0);
  ExpectFailureNamed(rig.ctl, "Ответ блока управления\r\nне распознан");
}

// A refusal of the learning counts only when it names the learning's own
// request: the same 7F frame for another service (an ECU that mixes up its
// answers) is traced with its name and shows nothing of the conditions.
struct RefusalCase {
  const char* name;
  uint8_t refusedService;  // 0: the request's own
  const char* traced;
  const char* traceLacks;
  uint8_t negativeCode;
  const char* outcomeHas;
  bool conditionsShown;
};

class LearningRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(LearningRefusal, BelongsToTheRequestItNames) {
  const RefusalCase& row = GetParam();
  SimScenario scenario = NamedScenario("SIM").value();
  for (const uint8_t service : {0x31, 0x32, 0x33}) {
    SimServiceBehaviour& refusal = scenario.services[service];
    refusal.kind = SimServiceBehaviour::Negative;
    refusal.negativeCode = nrConditionsNotCorrect;
    refusal.negativeService = row.refusedService;
  }
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.Run();

  EXPECT_GE(rig.Count(row.traced), 1) << testing::PrintToString(rig.Trace());
  EXPECT_EQ(rig.Count(row.traceLacks), 0) << testing::PrintToString(rig.Trace());
  EXPECT_EQ(rig.ctl.NegativeCode.load(), row.negativeCode);
  const auto outcome = OutcomeText(OutcomeFactsOf(rig.ctl));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_NE(outcome->Text.find(row.outcomeHas), std::string::npos) << outcome->Text;
  EXPECT_EQ(outcome->Text.find("Не выполнены условия") != std::string::npos, row.conditionsShown)
      << outcome->Text;
}

constexpr const char* kOwnRefusal =
    "     Отрицательный ответ 0x22: conditionsNotCorrect-requestSequenceError";
constexpr const char* kOtherRefusal =
    "     Отрицательный ответ 0x22 на другой запрос 0x27: "
    "conditionsNotCorrect-requestSequenceError";

INSTANTIATE_TEST_SUITE_P(
    Services, LearningRefusal,
    testing::Values(RefusalCase{"ItsOwnService", 0, kOwnRefusal, kOtherRefusal,
                                nrConditionsNotCorrect, "Не выполнены условия", true},
                    RefusalCase{"AnotherService", 0x27, kOtherRefusal, kOwnRefusal, 0,
                                "не поддерживает такую функцию", false}),
    RowName());

}  // namespace
}  // namespace offaccel::test
