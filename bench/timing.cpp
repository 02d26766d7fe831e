// Accuracy of the waits that shape the K-Line wake-up on this host.
//
// For each rung of priority the machine offers (normal, raised, real-time)
// and for 25 ms (fast-init pulse, 5-baud W4) and 200 ms (one 5-baud bit) it
// prints how much longer than asked each kind of wait really took:
//   baseline   plain relative sleep at normal priority and the default timer
//              slack, what an ordinary program gets; measured beside each rung
//   absolute   sleep to an absolute deadline at 1 ns slack, at the rung
//              (what the sleep part of PreciseWait wakes up with)
//   precise    SystemClock::PreciseWait inside the timing frame at the rung
//              (it spins the last part only where the rung is a grant)
// and the ratio of the baseline's error to the precise wait's error.
//
//   bench_timing               every rung this machine offers
//   bench_timing --fifo        the timing frame's own grant (the whole ladder),
//                              and which rung that was
//   bench_timing --grant       only asks for that grant, prints it and what
//                              the thread is back to after leaving; no figures
//   ... --csv FILE             also writes every sample: system, rung, grant,
//                              wait_ms, kind, late_us (script/plot-timing)
//
// On Windows the baseline is a plain Sleep at the default timer period, the
// timing frame is timeBeginPeriod(1) (after opting out of power throttling),
// the precise wait NtDelayExecution plus a spin on the performance counter,
// and the real-time rung is time-critical priority. Under wine the figures
// say what wine on this Linux host gives (its waits end up as Linux sleeps),
// not what Windows gives; the output and the samples say so.
#ifdef _WIN32
#include <windows.h>

#include "platform/win32/Win32PowerThrottling.h"
#else
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/PosixSchedulingCalls.h"
#include "platform/posix/SdBusRealtimeKit.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/SystemPlatform.h"

namespace {

using offaccel::PriorityGrant;
using offaccel::PriorityLevel;
using offaccel::SystemClock;
using offaccel::ThreadPriority;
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

const char* LevelName(PriorityLevel level) {
  switch (level) {
    case PriorityLevel::kRealTime:
      return "real-time";
    case PriorityLevel::kRaised:
      return "raised";
    case PriorityLevel::kNormal:
      break;
  }
  return "normal";
}

#ifdef _WIN32
void RelativeNanosleep(int32_t ms) {
  Sleep(static_cast<DWORD>(ms));
}

std::string WineVersion() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  const auto version = reinterpret_cast<const char* (*)()>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  return version != nullptr ? version() : "";
}

std::string SystemName() {
  const std::string wine = WineVersion();
  return wine.empty() ? "windows" : "wine " + wine;
}

// Windows offers the real-time rung only: time-critical priority.
std::unique_ptr<ThreadPriority> LadderUpTo(PriorityLevel level) {
  if (level == PriorityLevel::kRaised) return nullptr;
  return std::make_unique<offaccel::Win32ThreadPriority>();
}

std::string ThreadNow() {
  return "thread priority " + std::to_string(GetThreadPriority(GetCurrentThread()));
}
#else
void RelativeNanosleep(int32_t ms) {
  timespec ts{};
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

std::string SystemName() {
  return "linux";
}

// The ladder without the rungs above `level`.
std::unique_ptr<ThreadPriority> LadderUpTo(PriorityLevel level) {
  static offaccel::PosixSchedulingCalls calls;
  static offaccel::SdBusRealtimeKit realtimeKit;
  return std::make_unique<offaccel::PosixThreadPriority>(calls, realtimeKit, level);
}

std::string ThreadNow() {
  const int policy = sched_getscheduler(0);
  const bool resetOnFork = (policy & SCHED_RESET_ON_FORK) != 0;
  const char* name = "other";
  switch (policy & ~SCHED_RESET_ON_FORK) {
    case SCHED_OTHER:
      name = "SCHED_OTHER";
      break;
    case SCHED_FIFO:
      name = "SCHED_FIFO";
      break;
    case SCHED_RR:
      name = "SCHED_RR";
      break;
  }
  sched_param param{};
  sched_getparam(0, &param);
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  rlimit rttime{};
  getrlimit(RLIMIT_RTTIME, &rttime);
  const std::string rttimeMax =
      rttime.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(rttime.rlim_max) + " us";
  return std::string(name) + (resetOnFork ? " (reset on fork)" : "") + " priority " +
         std::to_string(param.sched_priority) + " nice " + std::to_string(nice) +
         ", hard RLIMIT_RTTIME " + rttimeMax;
}
#endif

std::string Describe(const PriorityGrant& grant) {
  if (!grant.Granted()) return "normal (nothing granted)";
  return std::string(LevelName(grant.level)) + " (" + grant.how + ")";
}

// One heading of the output: figures at one rung of the ladder.
struct Rung {
  std::string label;         // what the heading and the samples call it
  ThreadPriority* priority;  // its ladder
  bool raise;                // ask for the grant around absolute and precise
};

class Bench {
 public:
  explicit Bench(std::FILE* csv) : csv_(csv), system_(SystemName()) {}

  void Run(const Rung& rung, int32_t ms, int samples, int absoluteSamples) {
    std::printf("%d ms waits (%d samples; absolute %d)\n", ms, samples, absoluteSamples);
    // The baseline runs as a plain program would, whatever the rung.
    const Figures baseline =
        Keep(rung, ms, "baseline", Measure(clock_, samples, ms, RelativeNanosleep));
    if (rung.raise) rung.priority->RaiseTimeCritical({});
    rung.priority->BeginFineTimer();
    const Figures absolute =
        Keep(rung, ms, "absolute", Measure(clock_, absoluteSamples, ms, [&](int32_t n) {
               clock_.WaitUntil(clock_.Now() + std::chrono::milliseconds(n));
             }));
    const Figures precise =
        Keep(rung, ms, "precise",
             Measure(clock_, samples, ms, [&](int32_t n) { clock_.PreciseWait(n); }));
    rung.priority->EndFineTimer();
    if (rung.raise) rung.priority->RestoreNormal();

    Print("baseline", baseline);
    Print("absolute", absolute);
    Print("precise", precise);
    auto ratio = [](double base, double mine) { return mine > 0.0 ? base / mine : 0.0; };
    std::printf("  ratio baseline/precise: median %.1f, p99 %.1f, max %.1f\n",
                ratio(baseline.medianUs, precise.medianUs), ratio(baseline.p99Us, precise.p99Us),
                ratio(baseline.maxUs, precise.maxUs));
  }

  void RunAll(const Rung& rung) {
    std::printf("== %s ==\n", rung.label.c_str());
    Run(rung, 25, 200, 80);
    Run(rung, 200, 30, 10);
    std::fflush(stdout);
  }

  const std::string& System() const { return system_; }

 private:
  Figures Keep(const Rung& rung, int32_t ms, const char* kind, const std::vector<double>& late) {
    if (csv_ != nullptr) {
      for (const double us : late) {
        std::fprintf(csv_, "%s,%s,%d,%s,%.3f\n", system_.c_str(), rung.label.c_str(), ms, kind, us);
      }
    }
    return Summarise(late);
  }

  static void Print(const char* name, const Figures& f) {
    std::printf("  %-9s median %8.1f us  p90 %8.1f us  p99 %8.1f us  max %8.1f us\n", name,
                f.medianUs, f.p90Us, f.p99Us, f.maxUs);
  }

  SystemClock clock_;
  std::FILE* csv_;
  std::string system_;
};

int Usage() {
  std::fprintf(stderr, "usage: bench_timing [--fifo | --grant] [--csv FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool fifo = false;
  bool grantOnly = false;
  const char* csvPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fifo") == 0) {
      fifo = true;
    } else if (std::strcmp(argv[i], "--grant") == 0) {
      grantOnly = true;
    } else if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
      csvPath = argv[++i];
    } else {
      return Usage();
    }
  }

  if (grantOnly) {
    offaccel::SystemThreadPriority priority;
    const PriorityGrant grant = priority.RaiseTimeCritical({});
    std::printf("granted: %s\n", Describe(grant).c_str());
    std::printf("inside: %s\n", ThreadNow().c_str());
    priority.RestoreNormal();
    std::printf("after: %s\n", ThreadNow().c_str());
    return 0;
  }

  std::FILE* csv = nullptr;
  if (csvPath != nullptr) {
    csv = std::fopen(csvPath, "w");
    if (csv == nullptr) {
      std::fprintf(stderr, "bench_timing: cannot write %s: %s\n", csvPath, std::strerror(errno));
      return 1;
    }
    std::fprintf(csv, "system,rung,wait_ms,kind,late_us\n");
  }
  Bench bench(csv);
  if (bench.System() != "linux" && bench.System() != "windows") {
    std::printf("UNDER %s: figures of wine on this Linux host, not of Windows\n",
                bench.System().c_str());
  }
#ifdef _WIN32
  const char* optOut[] = {"applied", "not available", "refused"};
  std::printf("power throttling opt-out: %s\n",
              optOut[static_cast<int>(offaccel::OptOutOfPowerThrottling())]);
#endif
  std::printf("baseline: a plain relative sleep at normal priority, beside each rung\n");

  if (fifo) {
    offaccel::SystemThreadPriority priority;
    const PriorityGrant grant = priority.RaiseTimeCritical({});
    priority.RestoreNormal();
    std::printf("timing frame's grant: %s\n", Describe(grant).c_str());
    bench.RunAll({LevelName(grant.level), &priority, true});
  } else {
    for (const PriorityLevel level :
         {PriorityLevel::kNormal, PriorityLevel::kRaised, PriorityLevel::kRealTime}) {
      const std::unique_ptr<ThreadPriority> priority = LadderUpTo(level);
      if (level == PriorityLevel::kNormal) {
        bench.RunAll({LevelName(level), priority.get(), false});
        continue;
      }
      const PriorityGrant grant =
          priority != nullptr ? priority->RaiseTimeCritical({}) : PriorityGrant{};
      if (priority != nullptr) priority->RestoreNormal();
      if (grant.level != level) {
        std::printf("== %s: not offered here ==\n", LevelName(level));
        continue;
      }
      std::printf("%s: %s\n", LevelName(level), grant.how.c_str());
      bench.RunAll({LevelName(level), priority.get(), true});
    }
  }
  if (csv != nullptr) std::fclose(csv);
  return 0;
}
