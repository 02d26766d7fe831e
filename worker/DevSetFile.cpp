#include "worker/DevSetFile.h"

#include "platform/EscapedText.h"
#include "platform/FileAccess.h"

namespace offaccel {

namespace {

int32_t LoadLe32(const uint8_t* p) {
  // Each byte is widened before its shift, so a top byte of 0x80 or more never shifts into the
  // sign of an int. F6 FF FF FF gives 0xFFFFFFF6, which is -10.
  const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

void StoreLe32(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool DecodeDevSet(std::span<const uint8_t> bytes, TDevSet& out) {
  if (bytes.size() < kDevSetSize) return false;
  out.TiniLAdj = LoadLe32(&bytes[0]);
  out.TiniHAdj = LoadLe32(&bytes[4]);
  out.RtoAdj = LoadLe32(&bytes[8]);
  out.P4Adj = LoadLe32(&bytes[12]);
  return true;
}

std::array<uint8_t, kDevSetSize> EncodeDevSet(const TDevSet& in) {
  std::array<uint8_t, kDevSetSize> bytes{};
  StoreLe32(&bytes[0], in.TiniLAdj);
  StoreLe32(&bytes[4], in.TiniHAdj);
  StoreLe32(&bytes[8], in.RtoAdj);
  StoreLe32(&bytes[12], in.P4Adj);
  return bytes;
}

bool FileExists(const std::string& path) {
  return KindOfPath(path) != PathKind::Missing;
}

bool ReadDevSet(const std::string& path, TDevSet& out, std::string& error) {
  // Read and write access, as the module rewrites the file when it ends.
  // Only the 16 bytes are read, whatever size the file claims.
  std::string bytes;
  bool more = false;
  if (const FileError failure =
          ReadRegularFile(path, kDevSetSize, ReadWay::ForRewrite, bytes, more);
      failure.Failed()) {
    error = failure.Describe();
    return false;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (!DecodeDevSet(std::span<const uint8_t>(data, bytes.size()), out)) {
    error = "File \"" + OutsidePath(path) + "\" is too short: " + std::to_string(bytes.size()) +
            " of " + std::to_string(kDevSetSize) + " bytes";
    return false;
  }
  return true;
}

bool WriteDevSet(const std::string& path, const TDevSet& in, std::string& error) {
  const auto bytes = EncodeDevSet(in);
  const FileError failure =
      ReplaceFile(path, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (failure.Failed()) {
    error = failure.Describe();
    return false;
  }
  return true;
}

}  // namespace offaccel
