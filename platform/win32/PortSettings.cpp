/*
 * Edits the caller's DCB in place and calls no driver: the caller fills it beforehand and applies
 * it afterwards. Fields not assigned here, such as DCBlength, pass through unchanged.
 */
#include "platform/win32/PortSettings.h"

namespace offaccel {

void ApplyPortSettings(DCB& dcb, int32_t baud, bool dtrRaised) {
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = dtrRaised ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = 0;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
}

}  // namespace offaccel
