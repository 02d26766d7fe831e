#include "platform/win32/HandleCalls.h"

#include <algorithm>

namespace offaccel {

int LastError() {
  const DWORD code = GetLastError();
  return static_cast<int>(code == 0 ? ERROR_GEN_FAILURE : code);
}

int WriteAll(HANDLE h, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) return LastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return 0;
}

}  // namespace offaccel
