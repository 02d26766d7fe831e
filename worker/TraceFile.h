#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace offaccel {

// One trace line: the milliseconds since the worker started, ten digits with
// leading zeros, ": " and the text.
std::string TraceLine(uint32_t deltaMs, std::string_view text);

// The trace file's name for a local date and time: DDMMYY_hhmmss.log.
std::string TraceFileName(const std::tm& local);

// The trace file's bytes: each line in Windows-1251, followed by CR LF.
std::string TraceFileBytes(const std::vector<std::string>& utf8Lines);

// Creates or overwrites `path` with the trace. The directory must exist. A
// link, a FIFO or anything but a plain file under that name is refused.
// On failure `error` names the file and the cause.
bool SaveTraceFile(const std::string& path, const std::vector<std::string>& utf8Lines,
                   std::string& error);

}  // namespace offaccel
