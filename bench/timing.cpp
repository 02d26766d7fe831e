// Accuracy of the waits that shape the K-Line wake-up on this host.
//
// For 25 ms (fast-init pulse, 5-baud W4) and 200 ms (one 5-baud bit) it
// prints how much longer than asked each kind of wait really took:
//   baseline   plain relative nanosleep at the thread's normal timer slack
//   absolute   sleep to an absolute CLOCK_MONOTONIC deadline, 1 ns slack
//              (what the sleep part of PreciseWait wakes up with)
//   precise    SystemClock::PreciseWait inside the timing frame (1 ns slack,
//              sleep to shortly before the deadline, spin the rest)
// and the ratio of the baseline's error to the precise wait's error.
//
//   bench_timing          normal scheduling
//   bench_timing --fifo   SCHED_FIFO as in the timing frame, where permitted
//
// On Windows the baseline is a plain Sleep at the default timer period, the
// timing frame is timeBeginPeriod(1), the precise wait NtDelayExecution plus
// a spin on the performance counter, and --fifo asks for time-critical
// priority. Under wine the figures say what wine on this Linux host gives
// (its waits end up as Linux sleeps), not what Windows gives; the output says so.
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/SystemPlatform.h"

namespace {

using offaccel::SystemClock;
using offaccel::SystemThreadPriority;
using std::chrono::nanoseconds;

struct Figures {
  double medianUs, p90Us, p99Us, maxUs;
};

Figures Summarise(std::vector<double> errorsUs) {
  std::sort(errorsUs.begin(), errorsUs.end());
  auto at = [&](double q) {
    const auto index = static_cast<std::size_t>(q * static_cast<double>(errorsUs.size() - 1) + 0.5);
    return errorsUs[index];
  };
  return {at(0.5), at(0.9), at(0.99), errorsUs.back()};
}

// Runs `wait` `samples` times and returns how late each one ended, in us.
std::vector<double> Measure(SystemClock& clock, int samples, int32_t ms,
                            const std::function<void(int32_t)>& wait) {
  std::vector<double> errors;
  errors.reserve(static_cast<std::size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    const nanoseconds start = clock.Now();
    wait(ms);
    const nanoseconds took = clock.Now() - start;
    errors.push_back(static_cast<double>((took - std::chrono::milliseconds(ms)).count()) / 1000.0);
  }
  return errors;
}

#ifdef _WIN32
void RelativeNanosleep(int32_t ms) {
  Sleep(static_cast<DWORD>(ms));
}

const char* WineVersion() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  const auto version = reinterpret_cast<const char* (*)()>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  return version != nullptr ? version() : nullptr;
}
#else
void RelativeNanosleep(int32_t ms) {
  timespec ts{};
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}
#endif

void Print(const char* name, const Figures& f) {
  std::printf("  %-9s median %8.1f us  p90 %8.1f us  p99 %8.1f us  max %8.1f us\n", name,
              f.medianUs, f.p90Us, f.p99Us, f.maxUs);
}

void Run(SystemClock& clock, SystemThreadPriority& priority, int32_t ms, int samples,
         int absoluteSamples) {
  std::printf("%d ms waits (%d samples; absolute %d)\n", ms, samples, absoluteSamples);
  const Figures baseline = Summarise(Measure(clock, samples, ms, RelativeNanosleep));

  priority.BeginFineTimer();
  const Figures absolute = Summarise(Measure(clock, absoluteSamples, ms, [&](int32_t n) {
    clock.WaitUntil(clock.Now() + std::chrono::milliseconds(n));
  }));
  const Figures precise =
      Summarise(Measure(clock, samples, ms, [&](int32_t n) { clock.PreciseWait(n); }));
  priority.EndFineTimer();

  Print("baseline", baseline);
  Print("absolute", absolute);
  Print("precise", precise);
  auto ratio = [](double base, double mine) { return mine > 0.0 ? base / mine : 0.0; };
  std::printf("  ratio baseline/precise: median %.1f, p99 %.1f, max %.1f\n",
              ratio(baseline.medianUs, precise.medianUs), ratio(baseline.p99Us, precise.p99Us),
              ratio(baseline.maxUs, precise.maxUs));
}

}  // namespace

int main(int argc, char** argv) {
  const bool fifo = argc > 1 && std::strcmp(argv[1], "--fifo") == 0;
#ifdef _WIN32
  if (const char* wine = WineVersion()) {
    std::printf("UNDER WINE %s: figures of wine on this Linux host, not of Windows\n", wine);
  }
#endif
  SystemClock clock;
  SystemThreadPriority priority;
  if (fifo) {
    const bool raised = priority.RaiseTimeCritical();
    std::printf("real-time priority: %s\n", raised ? "raised" : "refused, normal scheduling");
  } else {
    std::printf("normal scheduling\n");
  }
  Run(clock, priority, 25, 200, 80);
  Run(clock, priority, 200, 30, 10);
  priority.RestoreNormal();
  return 0;
}
