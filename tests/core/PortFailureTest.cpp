/*
 * Checks the text PortFailureMessage builds from a port's name, the system's error code and the
 * call that failed. One test runs a table, with separate rows for Windows and other systems, and
 * holds the first line to an exact text and the second to a hint. The other pins the full list of
 * simulated ports.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/ErrorText.h"
#include "shell/core/PortFailure.h"

namespace offaccel {
namespace {

TEST(PortFailureMessage, NamesThePortTheReasonAndWhatHelps) {
  const struct {
    const char* port;
    int error;
    const char* hint;  // a part of the second line; nullptr: no second line
    // Rows that leave this out fail at the open. The call can change the hint for one code: EIO on
    // ttyUSB0 gives none at the open, but in use it asks about a pulled-out adapter.
    PortCall call = PortCall::Open;
  } cases[] = {
#ifdef _WIN32
      {"COM3", 2, "Is the adapter plugged in? The Device Manager"},  // ERROR_FILE_NOT_FOUND
      {"COM12", 3, "Is the adapter plugged in?"},                    // ERROR_PATH_NOT_FOUND
      {"SIM:nonsense", 2, "SIM, SIM:strict, SIM:noecu"},
      {"COM3", 5, "Another program holds the port"},  // ERROR_ACCESS_DENIED
      // What USB serial drivers answer once the adapter is pulled out.
      {"COM3", 5, "was the adapter pulled out?", PortCall::InUse},
      {"COM3", 22, "was the adapter pulled out?", PortCall::InUse},    // ERROR_BAD_COMMAND
      {"COM3", 31, "was the adapter pulled out?", PortCall::InUse},    // ERROR_GEN_FAILURE
      {"COM3", 1167, "was the adapter pulled out?", PortCall::InUse},  // ERROR_DEVICE_NOT_CONNECTED
      {"COM3", 1460, nullptr, PortCall::InUse},                        // ERROR_TIMEOUT
      {"COM3", 31, nullptr},                                           // ERROR_GEN_FAILURE
#else
      {"ttyUSB0", EACCES,
       "group \"dialout\": add the user to it (sudo usermod -aG dialout $USER), "
       "then log out and in again"},
      {"ttyUSB0", ENOENT, "Is the adapter plugged in?"},
      {"/dev/ttyACM3", ENXIO, "Is the adapter plugged in?"},
      {"SIM:nonsense", ENOENT, "SIM, SIM:strict, SIM:noecu"},
      {"ttyUSB0", EBUSY, "Another program holds the port"},
      {"/dev/null", ENOTTY, "no serial port"},
      {"ttyUSB0", EIO, nullptr},
      // What USB serial drivers answer once the adapter is pulled out.
      {"ttyUSB0", EIO, "was the adapter pulled out?", PortCall::InUse},
      {"ttyUSB0", ENODEV, "was the adapter pulled out?", PortCall::InUse},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const std::string message = PortFailureMessage(c.port, c.error, c.call);
    // Taking the reason from SystemErrorText keeps the rows independent of the system's own
    // wording.
    const std::string first =
        "offaccel: port " + std::string(c.port) + ": " + SystemErrorText(c.error) + "\n";
    EXPECT_EQ(message.substr(0, first.size()), first);
    const std::string rest = message.substr(first.size());
    if (c.hint == nullptr) {
      EXPECT_EQ(rest, "");
    } else {
      // Searching backwards from position 0 can match only there, so this is a prefix test.
      EXPECT_EQ(rest.rfind("offaccel: ", 0), 0u) << rest;
      EXPECT_NE(rest.find(c.hint), std::string::npos) << rest;
      // The first line feed must also be the last character, which allows exactly one hint line.
      // With an empty rest both sides equal npos, so only the checks above catch a missing hint.
      EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
    }
  }
}

TEST(PortFailureMessage, AnUnknownSimulatedPortListsEveryScenario) {
#ifdef _WIN32
  constexpr int kNoSuchPort = 2;  // ERROR_FILE_NOT_FOUND
#else
  constexpr int kNoSuchPort = ENOENT;
#endif
  const std::string message = PortFailureMessage("SIM:nonsense", kNoSuchPort);
  const std::string hint =
      "offaccel: The simulated ports are SIM, SIM:strict, SIM:noecu, SIM:noadapter, SIM:pending, "
      "SIM:negative, SIM:conditions, SIM:iso9141, SIM:ch340, SIM:ch340-win, SIM:cp210x, "
      "SIM:cp210x-win, "
      "SIM:ftdi16, SIM:ftdi16-win and SIM:elm327.\n";
  // Must stop the test here: with a shorter message the unsigned subtraction below would wrap and
  // substr would throw.
  ASSERT_GE(message.size(), hint.size());
  EXPECT_EQ(message.substr(message.size() - hint.size()), hint);
}

}  // namespace
}  // namespace offaccel
