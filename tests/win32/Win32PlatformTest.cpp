// The Win32 platform layer, run under wine: instance mutex, system error
// texts, thread priority, clock, the version API and the wide-text helpers.
#include <gtest/gtest.h>
#include <windows.h>
// The multimedia timer needs the base types of <windows.h> first.
#include <mmsystem.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/ErrorText.h"
#include "platform/win32/SetupApiAdapterIdentity.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Clock.h"
#include "platform/win32/Win32FileVersion.h"
#include "platform/win32/Win32InstanceLock.h"
#include "platform/win32/Win32PowerThrottling.h"
#include "platform/win32/Win32ThreadPriority.h"
#include "support/PeImageBuilder.h"
#include "support/ScratchDir.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;
using test::PeImageBuilder;
using test::ScratchDir;

TEST(Win32InstanceLock, TheNamedMutexMarksARunningModuleUntilItsLastHandleCloses) {
  // A name of this test process alone, so that parallel runs do not meet.
  const std::string name = "KorvexMod-test-" + std::to_string(GetCurrentProcessId());
  {
    Win32InstanceLock first;
    EXPECT_FALSE(first.AlreadyRunning(name));
    Win32InstanceLock second;
    EXPECT_TRUE(second.AlreadyRunning(name));
    // The mutex is never owned: anyone may still take it at once.
    HANDLE probe = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(WaitForSingleObject(probe, 0), WAIT_OBJECT_0);
    ReleaseMutex(probe);
    CloseHandle(probe);
  }
  Win32InstanceLock later;
  EXPECT_FALSE(later.AlreadyRunning(name));
}

TEST(Win32InstanceLock, AMutexThisUserMayNotOpenStillMeansAModuleRuns) {
  // An elevated module's mutex, as a standard user meets it: no access for anyone.
  const std::string name = "KorvexMod-denied-" + std::to_string(GetCurrentProcessId());
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ACL emptyAcl{};
  ASSERT_TRUE(InitializeAcl(&emptyAcl, sizeof emptyAcl, ACL_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &emptyAcl, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  HANDLE elevated = CreateMutexA(&attributes, FALSE, name.c_str());
  ASSERT_NE(elevated, nullptr);
  HANDLE probe = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  const DWORD openError = GetLastError();
  if (probe != nullptr) {
    CloseHandle(probe);
    CloseHandle(elevated);
    GTEST_SKIP() << "this system grants the owner access despite an empty DACL";
  }
  ASSERT_EQ(openError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  Win32InstanceLock second;
  EXPECT_TRUE(second.AlreadyRunning(name));
  CloseHandle(elevated);
}

TEST(Win32ErrorText, SystemTextsLoseTheirTrailingStopAndLineEnd) {
  for (const DWORD code :
       {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_SUPPORTED, ERROR_SEM_TIMEOUT}) {
    const std::string text = SystemErrorText(static_cast<int>(code));
    ASSERT_FALSE(text.empty()) << code;
    const char last = text.back();
    EXPECT_TRUE(last != '.' && last != ' ' && last != '\r' && last != '\n') << code << ": " << text;
  }
  // A code the system has no text for gives empty text, not garbage.
  EXPECT_EQ(SystemErrorText(0x2FFFFFFF), "");
}

TEST(Win32ThreadPriority, TimeCriticalWhileRaisedAndNormalAfter) {
  Win32ThreadPriority priority;
  ASSERT_EQ(priority.RaiseTimeCritical({}).level, PriorityLevel::kRealTime);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
  priority.BeginFineTimer();
  priority.EndFineTimer();
  priority.RestoreNormal();
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

// Opting out of power throttling: the outcome matches what the system has
// (the call is missing before Windows 8, wine may refuse it), and whatever it
// is, the 1 ms period and the waits still work.
TEST(Win32PowerThrottling, OptOutIsHarmlessWhateverTheSystemSays) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  const bool callThere = GetProcAddress(kernel, "SetProcessInformation") != nullptr;
  const PowerThrottlingOptOut outcome = OptOutOfPowerThrottling();
  EXPECT_EQ(outcome == PowerThrottlingOptOut::kUnavailable, !callThere);
  EXPECT_EQ(OptOutOfPowerThrottling(), outcome) << "asking again changes nothing";
  const char* names[] = {"applied", "unavailable", "refused"};
  RecordProperty("power_throttling_opt_out", names[static_cast<int>(outcome)]);
  std::printf("power throttling opt-out here: %s\n", names[static_cast<int>(outcome)]);

  Win32ThreadPriority priority;
  priority.BeginFineTimer();  // opts out once more inside, as the timing frame does
  Win32Clock clock;
  const auto start = clock.Now();
  clock.PreciseWait(5);
  EXPECT_GE(clock.Now() - start, std::chrono::milliseconds(5));
  priority.EndFineTimer();
}

TEST(Win32Clock, CountersAndWaitsNeverEndEarly) {
  Win32Clock clock;
  // The trace's counter is the system's multimedia counter itself.
  const uint32_t before = timeGetTime();
  const uint32_t tick = clock.TickMs();
  EXPECT_LE(tick - before, 50u);

  for (const int32_t ms : {1, 7, 25}) {
    const auto start = clock.Now();
    clock.PreciseWait(ms);
    EXPECT_GE(clock.Now() - start, std::chrono::milliseconds(ms)) << ms;
  }
  const auto deadline = clock.Now() + 15ms;
  clock.WaitUntil(deadline);
  EXPECT_GE(clock.Now(), deadline);

  // No wait for a pulse time of 0 or below.
  const auto start = clock.Now();
  clock.PreciseWait(0);
  clock.PreciseWait(-40);
  EXPECT_LT(clock.Now() - start, 20ms);
}

TEST(Win32FileVersion, TheSystemsVersionApiReadsTheHostProgramsVersion) {
  using B = PeImageBuilder;
  ScratchDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string program = dir.File("Vemtar.exe");
  ScratchDir::WriteBytes(program, B::Image(B::VersionInfo(u"041904E3", u"3.1.4.1", {0x04E30419})));
  Win32FileVersion version;
  EXPECT_EQ(version.FileVersionText(program), "3.1.4.1");
  EXPECT_EQ(version.FileVersionText(dir.File("missing.exe")), "");
  ScratchDir::WriteBytes(dir.File("plain.exe"), {'M', 'Z', 0, 0});
  EXPECT_EQ(version.FileVersionText(dir.File("plain.exe")), "");
}

TEST(Win32WideText, CyrillicSurvivesTheRoundTrip) {
  const std::string utf8 = "C:\\Диагностика\\Ниссан\\dev.set";
  const std::wstring wide = Utf8ToWide(utf8);
  EXPECT_EQ(wide, L"C:\\Диагностика\\Ниссан\\dev.set");
  EXPECT_EQ(WideToUtf8(wide), utf8);
  // Broken UTF-8 still converts (to U+FFFD), so a path never vanishes.
  EXPECT_FALSE(Utf8ToWide("a\xFF"
                          "b")
                   .empty());
}

// What the device records' strings say of a COM port's device.
TEST(SetupApiAdapterIdentity, HardwareIdsServicesAndLatency) {
  AdapterIdentity ftdi;
  DescribeComDevice(ftdi, "FTDIBUS\\COMPORT&VID_0403&PID_6001", "FTDIBUS", 16);
  EXPECT_EQ(ftdi.kind, AdapterIdentity::Kind::Usb);
  EXPECT_EQ(ftdi.usbId, "0403:6001");
  EXPECT_NE(ftdi.latencyAdvice.find("Latency Timer"), std::string::npos) << ftdi.latencyAdvice;

  AdapterIdentity ch340;
  DescribeComDevice(ch340, "USB\\VID_1A86&PID_7523&REV_0264", "CH341SER", std::nullopt);
  EXPECT_EQ(AdapterIdentityText(ch340), "CH341SER 1a86:7523");
  EXPECT_TRUE(ch340.latencyAdvice.empty());

  AdapterIdentity lowLatency;
  DescribeComDevice(lowLatency, "FTDIBUS\\COMPORT&VID_0403&PID_6015", "FTDIBUS", 2);
  EXPECT_TRUE(lowLatency.latencyAdvice.empty());

  AdapterIdentity uart;
  DescribeComDevice(uart, "ACPI\\PNP0501", "Serial", std::nullopt);
  EXPECT_EQ(uart.kind, AdapterIdentity::Kind::BuiltInUart);

  // A name the records do not hold: unknown, and no failure.
  EXPECT_EQ(SetupApiAdapterIdentity("COM250"), AdapterIdentity{});
}

}  // namespace
}  // namespace offaccel
