#include "platform/posix/PeFileVersion.h"

namespace offaccel {

// PLACEHOLDER (host version): to be written.
std::string PeFileVersionText(std::span<const uint8_t>) { return {}; }
std::string PeFileVersion::FileVersionText(const std::string&) { return {}; }

}  // namespace offaccel
