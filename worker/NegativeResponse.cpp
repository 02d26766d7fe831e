/*
 * Maps a response code to a fixed name, by exact match first and by range after that; the views
 * point at string literals, so they stay valid for the whole run.
 */
#include "worker/NegativeResponse.h"

namespace offaccel {

std::string_view NegativeResponseName(uint8_t code) {
  switch (code) {
    case 0x10:
      return "generalReject";
    case 0x11:
      return "serviceNotSupported";
    case 0x12:
      return "subFunctionNotSupported-invalidFormat";
    case nrBusyRepeatRequest:
      return "busy-repeatRequest";
    case nrConditionsNotCorrect:
      return "conditionsNotCorrect-requestSequenceError";
    case 0x23:
      return "routineNotComplete";
    case 0x31:
      return "requestOutOfRange";
    case 0x33:
      return "securityAccessDenied";
    case nrResponsePending:
      return "requestCorrectlyReceived-responsePending";
    default:
      break;
  }
  // 0xFF lies outside this range and becomes "reserved".
  if (code >= 0x80 && code <= 0xFE) return "manufacturer specific";
  return "reserved";
}

}  // namespace offaccel
