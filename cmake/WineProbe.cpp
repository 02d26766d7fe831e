// Run under wine when a Windows build is configured: that it prints its line
// and ends with its status shows that wine starts this build's programs here,
// and the time it takes shows whether wine is fast enough for the suite.
#include <cstdio>

int main() {
  std::puts("offaccel wine probe");
  return 42;
}
