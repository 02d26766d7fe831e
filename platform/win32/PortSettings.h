#pragma once
#include <windows.h>

#include <cstdint>

namespace offaccel {

// The port settings record the module hands the driver, made from the one
// the driver reported: binary 8N1 at `baud`, no parity check, no flow
// control of any kind, no character replacement or stripping, no abort on
// error, RTS off. DTR is off until the module has raised it, and stays on in
// every record after that: a driver applies the record's DTR field at each
// SetCommState, so a record with DTR off would drop it for the wake-up's
// rate changes, and some adapters take their power from DTR. Every other
// field keeps the driver's value.
void ApplyPortSettings(DCB& dcb, int32_t baud, bool dtrRaised);

}  // namespace offaccel
