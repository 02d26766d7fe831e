// The settings record handed to the driver, from a record in which a driver
// reported every kind of flow control and replacement switched on: all of it
// off, 8N1 binary at the rate asked, and DTR on in every record once the
// module has raised it (a record with DTR off would drop it at the wake-up's
// rate changes). The driver's other fields stay as it gave them.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/PortSettings.h"

namespace offaccel {
namespace {

DCB EverythingSwitchedOn() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 9600;
  dcb.fBinary = 0;
  dcb.fParity = 1;
  dcb.fOutxCtsFlow = 1;
  dcb.fOutxDsrFlow = 1;
  dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
  dcb.fDsrSensitivity = 1;
  dcb.fTXContinueOnXoff = 1;
  dcb.fOutX = 1;
  dcb.fInX = 1;
  dcb.fErrorChar = 1;
  dcb.fNull = 1;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.fAbortOnError = 1;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.ByteSize = 7;
  dcb.Parity = ODDPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.ErrorChar = '?';
  dcb.EofChar = 0x1A;
  dcb.EvtChar = 0x55;
  return dcb;
}

TEST(PortSettings, EverythingOffButDtrOnceRaisedAndTheDriversOwnFieldsKept) {
  const struct {
    bool dtrRaised;
    DWORD dtrControl;
  } rows[] = {{false, DTR_CONTROL_DISABLE}, {true, DTR_CONTROL_ENABLE}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dtrRaised ? "DTR raised" : "DTR not raised");
    DCB dcb = EverythingSwitchedOn();
    ApplyPortSettings(dcb, 10400, row.dtrRaised);
    EXPECT_EQ(dcb.BaudRate, 10400u);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fDtrControl, row.dtrControl);
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    const DWORD switchedOff[] = {
        dcb.fParity, dcb.fOutxCtsFlow, dcb.fOutxDsrFlow, dcb.fDsrSensitivity, dcb.fTXContinueOnXoff,
        dcb.fOutX,   dcb.fInX,         dcb.fErrorChar,   dcb.fNull,           dcb.fAbortOnError};
    for (const DWORD flag : switchedOff) EXPECT_EQ(flag, 0u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);

    const DCB reported = EverythingSwitchedOn();
    EXPECT_EQ(dcb.DCBlength, reported.DCBlength);
    EXPECT_EQ(dcb.XonLim, reported.XonLim);
    EXPECT_EQ(dcb.XoffLim, reported.XoffLim);
    EXPECT_EQ(dcb.XonChar, reported.XonChar);
    EXPECT_EQ(dcb.XoffChar, reported.XoffChar);
    EXPECT_EQ(dcb.ErrorChar, reported.ErrorChar);
    EXPECT_EQ(dcb.EofChar, reported.EofChar);
    EXPECT_EQ(dcb.EvtChar, reported.EvtChar);
  }
}

}  // namespace
}  // namespace offaccel
