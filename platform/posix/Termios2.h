#pragma once
#include <cstdint>

namespace offaccel {

// Line settings through the kernel's termios2 interface, which takes any rate
// (10400 bit/s for the K-Line) where the classic speed constants cannot.
// Kept apart from <termios.h>, whose declarations clash with the kernel's.

// Raw 8N1 at `baud` bit/s both ways: receiver on, modem lines ignored, no
// flow control, no character processing, reads that never wait in the driver
// (VMIN = VTIME = 0). Returns 0 or errno.
int SetRaw8N1(int fd, int32_t baud);

// The output rate the driver now reports, in bit/s. Returns 0 or errno.
int GetOutputRate(int fd, int32_t& baud);

// Asks the driver to hand received bytes on at once (USB adapters otherwise
// hold them up to their latency timer). Drivers without it are left alone.
// True when this call turned the request on.
bool RequestLowLatency(int fd);

// Takes the request back (ftdi_sio keeps it, and its chip at 1 ms, after the
// port closes).
void DropLowLatency(int fd);

}  // namespace offaccel
