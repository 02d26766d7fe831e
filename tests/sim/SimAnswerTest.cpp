/*
 * Checks, on a virtual clock, how the simulated ECU answers requests: header form, checksum,
 * refusals, delayed or missing answers, session end and overlapping requests. Each test wakes the
 * ECU through a SimRig first, because requests get answers only inside a session. It then compares
 * what comes back with the request's own echo followed by the expected answer. Tables supply the
 * variations, and each row gets a new scenario and rig, so no ECU state passes from one row to the
 * next.
 */
#include "tests/sim/SimRig.h"

namespace offaccel::simtest {
namespace {

// The last byte is the low byte of the sum of those before it: 84+10+F1+31+04+FF+FF = 3B8 hex,
// hence B8.
const Bytes kStartRoutine = AddressFrame({0x31, 0x04, 0xFF, 0xFF});  // 84 10 F1 31 04 FF FF B8

struct FormCase {
  const char* name;
  SimAnswerForm answerForm;
  // Becomes the source address in the answer. With 0x1A the request still goes to 0x10, but the
  // answer reads 82 F1 1A and its checksum changes to 02.
  uint8_t responder;
  Bytes request;
  Bytes answer;  // empty: only the echo comes back
};

TEST(SimAnswers, StartRoutineInEachHeaderForm) {
  const FormCase cases[] = {
      {"address form",
       SimAnswerForm::Address,
       0x10,
       kStartRoutine,
       {0x82, 0xF1, 0x10, 0x71, 0x04, 0xF8}},
      {"ISO 9141 form",
       SimAnswerForm::Iso9141,
       0x10,
       kStartRoutine,
       {0x48, 0x6B, 0x10, 0x71, 0x04, 0x38}},
      {"no-address form", SimAnswerForm::NoAddress, 0x10, kStartRoutine, {0x02, 0x71, 0x04, 0x77}},
      {"another responder",
       SimAnswerForm::Address,
       0x1A,
       kStartRoutine,
       {0x82, 0xF1, 0x1A, 0x71, 0x04, 0x02}},
      {"no-address request",
       SimAnswerForm::Address,
       0x10,
       {0x04, 0x31, 0x04, 0xFF, 0xFF, 0x37},
       {0x82, 0xF1, 0x10, 0x71, 0x04, 0xF8}},
      {"ISO 9141 request",
       SimAnswerForm::Address,
       0x10,
       WithChecksum({0x68, 0x6A, 0xF1, 0x31, 0x04, 0xFF, 0xFF}),
       {0x82, 0xF1, 0x10, 0x71, 0x04, 0xF8}},
      {"functional request to any target",
       SimAnswerForm::Address,
       0x10,
       WithChecksum({0xC4, 0x33, 0xF1, 0x31, 0x04, 0xFF, 0xFF}),
       {0x82, 0xF1, 0x10, 0x71, 0x04, 0xF8}},
      {"long header with length byte",
       SimAnswerForm::Address,
       0x10,
       WithChecksum({0x80, 0x10, 0xF1, 0x04, 0x31, 0x04, 0xFF, 0xFF}),
       {0x82, 0xF1, 0x10, 0x71, 0x04, 0xF8}},
      {"another target",
       SimAnswerForm::Address,
       0x10,
       AddressFrame({0x31, 0x04, 0xFF, 0xFF}, 0x11),
       {}},
      {"wrong checksum",
       SimAnswerForm::Address,
       0x10,
       {0x84, 0x10, 0xF1, 0x31, 0x04, 0xFF, 0xFF, 0xB9},
       {}},
      {"unknown routine", SimAnswerForm::Address, 0x10, AddressFrame({0x31, 0x05}),
       WithChecksum({0x83, 0xF1, 0x10, 0x7F, 0x31, 0x12})},
      {"unknown service", SimAnswerForm::Address, 0x10, AddressFrame({0x21, 0x01}),
       WithChecksum({0x83, 0xF1, 0x10, 0x7F, 0x21, 0x11})},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimScenario scenario;
    scenario.answerForm = c.answerForm;
    scenario.responderAddress = c.responder;
    SimRig rig(scenario);
    rig.FastWakeUp();
    // Without a session the rows that expect only an echo would pass for the wrong reason, as a
    // sleeping ECU is silent too.
    ASSERT_EQ(rig.line.Ecu().state(), SimEcu::State::Session);
    const auto sent = rig.clock.Now();
    EXPECT_EQ(rig.Exchange(c.request), Concat({c.request, c.answer}));
    // With no answer, the iterator below would be end() and must not be dereferenced.
    if (c.answer.empty()) continue;
    // The answer's first byte starts P2 = 25 ms after the request's last byte.
    const auto requestEnd = sent + 2ms + rig.line.ByteTime() * c.request.size();
    // Counted back from the end, because the wake-up's bytes and the echo stand before the answer
    // in the same record.
    const auto firstAnswer =
        rig.line.Received().end() - static_cast<std::ptrdiff_t>(c.answer.size());
    // A byte is stamped when it has fully arrived, one byte time after its start. For the 8-byte
    // request at 10400 bit/s: 2 + 7.69 + 25 + 0.96, about 35.65 ms after the write.
    EXPECT_EQ(firstAnswer->at, requestEnd + 25ms + rig.line.ByteTime());
    EXPECT_EQ(firstAnswer->origin, SimByteOrigin::Ecu);
  }
}

struct BehaviourCase {
  const char* name;
  SimServiceBehaviour behaviour;
  // An empty entry still costs a read and demands that it bring nothing new, so a trailing one
  // proves that no further frame follows.
  std::vector<Bytes> reads;  // what each read after the request brings behind the echo
};

// Lets a table row change just the fields it is about; the others keep their defaults.
SimServiceBehaviour Behaviour(auto&& set) {
  SimServiceBehaviour b;
  set(b);
  return b;
}

TEST(SimAnswers, ServiceBehaviours) {
  const Bytes pending{0x83, 0xF1, 0x10, 0x7F, 0x31, 0x78, 0xAC};
  const Bytes positive{0x82, 0xF1, 0x10, 0x71, 0x04, 0xF8};
  const BehaviourCase cases[] = {
      {"pending twice, each in its own read, then final",
       Behaviour([](auto& b) { b.pendingCount = 2; }),
       {pending, pending, positive, {}}},
      {"pending twice and final in one read",
       Behaviour([](auto& b) { b.pendingCount = 2, b.pendingSameRead = true; }),
       {Concat({pending, pending, positive}), {}}},
      {"final before pending",
       Behaviour([](auto& b) { b.pendingCount = 1, b.finalBeforePending = true; }),
       {Concat({positive, pending}), {}}},
      {"pending for ever",
       Behaviour([](auto& b) { b.pendingCount = -1; }),
       {pending, pending, pending, pending}},
      {"negative",
       Behaviour([](auto& b) { b.kind = SimServiceBehaviour::Negative; }),
       {WithChecksum({0x83, 0xF1, 0x10, 0x7F, 0x31, 0x12}), {}}},
      {"silent", Behaviour([](auto& b) { b.kind = SimServiceBehaviour::Silent; }), {{}}},
      {"wrong checksum",
       Behaviour([](auto& b) { b.wrongChecksum = true; }),
       {{0x82, 0xF1, 0x10, 0x71, 0x04, 0xF9}}},
      {"not before the second wake-up", Behaviour([](auto& b) { b.answerFromAttempt = 2; }), {{}}},
      {"from the first wake-up on",
       Behaviour([](auto& b) { b.answerFromAttempt = 1; }),
       {positive}},
  };
  for (const BehaviourCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimScenario scenario;
    // 0x31 is the service byte of kStartRoutine, so the wake-up exchange is not affected by this
    // entry.
    scenario.services[0x31] = c.behaviour;
    SimRig rig(scenario);
    // 13 bytes are the break's 0x00, the 5-byte echo of the request and the 7-byte answer.
    ASSERT_EQ(rig.FastWakeUp().size(), 13u);
    rig.Write(kStartRoutine);
    for (size_t i = 0; i < c.reads.size(); ++i) {
      // The request is written once, so its echo can come back in the first read only.
      const Bytes echo = i == 0 ? kStartRoutine : Bytes{};
      EXPECT_EQ(rig.Read(3200, kExchangeTimeouts), Concat({echo, c.reads[i]})) << "read " << i;
    }
  }
}

TEST(SimAnswers, StopCommunicationEndsTheSession) {
  SimRig rig;
  ASSERT_EQ(rig.FastWakeUp().size(), 13u);
  const Bytes stop = AddressFrame({0x82});
  EXPECT_EQ(rig.Exchange(stop), Concat({stop, {0x81, 0xF1, 0x10, 0xC2, 0x44}}));
  EXPECT_EQ(rig.line.Ecu().state(), SimEcu::State::Asleep);
  // The echo alone shows that the ended session no longer serves requests.
  EXPECT_EQ(rig.Exchange(kStartRoutine), kStartRoutine);
  // A new wake-up opens a new session.
  rig.clock.Advance(1s);
  ASSERT_EQ(rig.FastWakeUp().size(), 13u);
  // The six extra bytes are the positive answer, 82 F1 10 71 04 F8.
  EXPECT_EQ(rig.Exchange(kStartRoutine).size(), kStartRoutine.size() + 6);
}

// Found by fuzzing: a request written while the answer to the one before is
// on its way must not cut that answer short. Every frame the ECU sends goes
// out whole, one after the other.
TEST(SimAnswers, AnswersAreNeverCutByTheNextRequest) {
  SimRig rig;
  ASSERT_EQ(rig.FastWakeUp().size(), 13u);
  const Bytes first = AddressFrame({0x31, 0x04, 0xFF, 0xFF});
  const Bytes second = AddressFrame({0x32, 0x04});
  rig.Write(first);
  rig.clock.Advance(30ms);  // the first answer has begun
  rig.Write(second);
  rig.Read(3200, kExchangeTimeouts);
  rig.clock.Advance(1s);

  Bytes answers;
  // Echoes of both requests and the break byte share this record, so only the ECU's bytes are kept
  // before looking for frames.
  for (const SimReceivedByte& b : rig.line.Received())
    if (b.origin == SimByteOrigin::Ecu) answers.push_back(b.value);
  std::size_t p = 0;
  int frames = 0;
  while (p < answers.size()) {
    // The low six bits of the first byte count the data bytes; three header bytes and the checksum
    // make the other four. The wake-up answer starts with 0x83, so it is 3 + 4 = 7 bytes long.
    // This holds for the address form without a separate length byte.
    const std::size_t length = 4 + (answers[p] & 0x3F);
    // Must stop the test here, as the copy below would otherwise run past the end of the answers.
    ASSERT_LE(p + length, answers.size()) << "a frame was cut";
    const Bytes frame(answers.begin() + static_cast<std::ptrdiff_t>(p),
                      answers.begin() + static_cast<std::ptrdiff_t>(p + length));
    // A frame with foreign bytes inside could still have a fitting length; the checksum over all
    // but its last byte exposes that.
    EXPECT_EQ(SimChecksum(std::span(frame).first(length - 1)), frame.back());
    p += length;
    ++frames;
  }
  EXPECT_GE(frames, 2);  // the wake-up answer and at least the first routine answer
}

}  // namespace
}  // namespace offaccel::simtest
