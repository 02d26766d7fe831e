#include <algorithm>
#include <cstdio>
#include <string>

#include "worker/COMLib.h"
#include "worker/Frames.h"
#include "worker/NegativeResponse.h"

namespace offaccel {

namespace {

// Header pair that starts every ISO 9141 answer of the ECU.
constexpr uint8_t kIsoAnswer1 = 0x48;
constexpr uint8_t kIsoAnswer2 = 0x6B;

constexpr uint8_t kStartAck = 0x71;
constexpr uint8_t kStopAck = 0x72;
constexpr uint8_t kResultAck = 0x73;
constexpr uint8_t kNegative = 0x7F;

}  // namespace

bool COMLib::ParseResponses(const TBuffer& Buf, uint16_t Start, uint16_t Last) {
  // Positions are worked in 32 bits so that p + header + length cannot wrap;
  // a range that does not fit the buffer is cut to it, so no byte outside
  // Start..Last (and outside the buffer) is ever read.
  const int32_t last = std::min<int32_t>(Last, TBuffer::kSize);
  int32_t p = std::max<int32_t>(Start, 1);
  bool nothingAccepted = true;

  // One accepted frame p..c with its data range; `responder` is the position
  // of the responder byte, or 0 for the no-address form, which has none.
  auto accept = [&](int32_t first, int32_t check, int32_t dataStart, int32_t dataEnd,
                    int32_t responder) {
    AddLog("     RxD:" + HexDump(Buf, first, check));
    if (dataStart <= dataEnd) {
      // The responder byte lies before the data, so it is inside the frame.
      // RespAddr is compared as a whole: a value above 0xFF never matches.
      if (responder == 0 || static_cast<int32_t>(Buf[responder]) == Ctl->RespAddr)
        MarkResponse(Buf, static_cast<uint16_t>(dataStart), static_cast<uint16_t>(dataEnd));
    }
    nothingAccepted = false;
  };

  while (p < last) {
    const uint8_t format = Buf[p];
    if ((format & 0xC0) == 0x40) {
      // ISO 9141 form: no length; it ends where the next answer's header
      // follows a byte that is the checksum of everything before it.
      bool split = false;
      for (int32_t q = p + 3; q <= last - 1; ++q) {
        if (Buf[q] == kIsoAnswer1 && Buf[q + 1] == kIsoAnswer2 &&
            CheckSum(Buf, p, q - 2) == Buf[q - 1]) {
          accept(p, q - 1, p + 3, q - 2, p + 2);
          p = q;
          split = true;
          break;
        }
      }
      if (split) continue;
      // Otherwise the rest of the bytes is one frame, and the scan ends.
      if (CheckSum(Buf, p, last - 1) == Buf[last]) accept(p, last, p + 3, last - 1, p + 2);
      break;
    }

    const bool addressed = (format & 0x80) != 0;
    int32_t header = addressed ? 3 : 1;
    int32_t length = format & 0x3F;
    if (length == 0) {
      // A separate length byte follows the rest of the header.
      if (p + header > last) break;
      length = Buf[p + header];
      ++header;
    }
    const int32_t check = p + header + length;
    if (check > last) break;  // incomplete: the rest has not arrived
    if (CheckSum(Buf, p, check - 1) == Buf[check])
      accept(p, check, p + header, check - 1, addressed ? p + 2 : 0);
    // A damaged frame is skipped by the length its header declares.
    p = check + 1;
  }
  return nothingAccepted;
}

void COMLib::MarkResponse(const TBuffer& Buf, uint16_t DataStart, uint16_t DataEnd) {
  if (DataStart > DataEnd) return;
  switch (Buf[DataStart]) {
    case kStartAck:
      Ctl->Progress.fetch_or(prStartAck);
      ResponsePending = false;
      break;
    case kStopAck:
      Ctl->Progress.fetch_or(prStopAck);
      ResponsePending = false;
      break;
    case kResultAck:
      Ctl->Progress.fetch_or(prResultAck);
      ResponsePending = false;
      break;
    case kNegative: {
      // Only a response code that was actually received counts.
      if (int32_t{DataStart} + 2 > int32_t{DataEnd}) break;
      const uint8_t service = Buf[DataStart + 1];
      const uint8_t code = Buf[DataStart + 2];
      char hex[5];
      std::snprintf(hex, sizeof hex, "0x%02X", code);
      if (service != RequestService) {
        // Another request's refusal (an answer left over, or the ECU's
        // mix-up) says nothing of this one: named, and otherwise an answer
        // that does not fit.
        char other[5];
        std::snprintf(other, sizeof other, "0x%02X", service);
        AddLog(std::string("     Отрицательный ответ ") + hex + " на другой запрос " + other +
               ": " + std::string(NegativeResponseName(code)));
        break;
      }
      if (code == nrResponsePending) {
        ResponsePending = true;
        break;
      }
      // The refusal named, so the trace says why; the first one of the
      // attempt tells the window what the ECU refused.
      AddLog(std::string("     Отрицательный ответ ") + hex + ": " +
             std::string(NegativeResponseName(code)));
      uint8_t none = 0;
      Ctl->NegativeCode.compare_exchange_strong(none, code);
      break;
    }
    default:
      break;
  }
}

}  // namespace offaccel
