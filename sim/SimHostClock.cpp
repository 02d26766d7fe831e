#include "sim/SimHostClock.h"

#include <array>
#include <cmath>
#include <utility>

namespace offaccel {

namespace {

using std::chrono::nanoseconds;

// Quantiles of how late a 25 ms precise wait ended for an ordinary user
// without a grant on a loaded machine (docs/timing-ordinary-user.csv, rung
// "normal", 200 samples): {fraction, microseconds}.
constexpr std::array<std::pair<double, double>, 24> kLoadedUserLateUs{{
    {0.00, 45},   {0.05, 58},   {0.10, 64},   {0.15, 70},   {0.20, 73},    {0.25, 76},
    {0.30, 81},   {0.35, 84},   {0.40, 90},   {0.45, 96},   {0.50, 107},   {0.55, 128},
    {0.60, 203},  {0.65, 826},  {0.70, 1708}, {0.75, 2196}, {0.80, 2979},  {0.85, 3407},
    {0.90, 4085}, {0.95, 5223}, {0.97, 7555}, {0.98, 9146}, {0.99, 11849}, {1.00, 16852},
}};

}  // namespace

nanoseconds LoadedUserLateness(double u) {
  for (std::size_t k = 1; k < kLoadedUserLateUs.size(); ++k) {
    const auto [p1, us1] = kLoadedUserLateUs[k];
    if (u > p1) continue;
    const auto [p0, us0] = kLoadedUserLateUs[k - 1];
    const double us = us0 + (us1 - us0) * (u - p0) / (p1 - p0);
    return nanoseconds(std::llround(us * 1000.0));
  }
  return nanoseconds(std::llround(kLoadedUserLateUs.back().second * 1000.0));
}

void SimHostClock::Late() {
  if (load_ == SimHostLoad::Quiet) return;
  // 53 random bits make a uniform double in [0, 1) the same on every system.
  const double u = static_cast<double>(random_() >> 11) * 0x1.0p-53;
  const nanoseconds late = LoadedUserLateness(u);
  total_ += late;
  clock_.Advance(late);
}

uint32_t SimHostClock::TickMs() {
  Late();
  return clock_.TickMs();
}

void SimHostClock::Sleep(uint32_t ms) {
  clock_.Sleep(ms);
  if (ms > 0) Late();
}

bool SimHostClock::SleepUnless(uint32_t ms, const std::function<bool()>& stopped) {
  const bool whole = clock_.SleepUnless(ms, stopped);
  if (ms > 0) Late();
  return whole;
}

void SimHostClock::PreciseWait(int32_t ms) {
  clock_.PreciseWait(ms);
  if (ms > 0) Late();
}

void SimHostClock::WaitUntil(nanoseconds deadline) {
  const bool sleeps = deadline > clock_.Now();
  clock_.WaitUntil(deadline);
  if (sleeps) Late();
}

}  // namespace offaccel
