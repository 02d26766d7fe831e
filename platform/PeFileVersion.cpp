#include "platform/PeFileVersion.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/FileAccess.h"
#include "platform/Utf8.h"

namespace offaccel {

namespace {

// A program file's version block never needs more; larger files are read
// only this far.
constexpr std::size_t kMaxFileBytes = 64u << 20;

constexpr uint16_t kRtVersion = 16;

// Bounds-checked little-endian reads: nothing outside `bytes` is touched.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  bool Has(std::size_t offset, std::size_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  std::optional<uint16_t> U16(std::size_t offset) const {
    if (!Has(offset, 2)) return std::nullopt;
    return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
  }
  std::optional<uint32_t> U32(std::size_t offset) const {
    if (!Has(offset, 4)) return std::nullopt;
    return static_cast<uint32_t>(bytes_[offset]) | static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes_[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes_[offset + 3]) << 24;
  }
  std::span<const uint8_t> Slice(std::size_t offset, std::size_t length) const {
    return bytes_.subspan(offset, length);
  }

 private:
  std::span<const uint8_t> bytes_;
};

struct Section {
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawOffset;
};

// The file bytes of `length` bytes at a relative virtual address, when a
// section holds all of them in the file.
std::optional<std::span<const uint8_t>> MapRva(const Reader& file,
                                               const std::vector<Section>& sections, uint32_t rva,
                                               uint32_t length) {
  for (const Section& s : sections) {
    if (rva < s.virtualAddress) continue;
    const uint64_t into = rva - s.virtualAddress;
    if (into + length > s.rawSize) continue;
    const uint64_t offset = static_cast<uint64_t>(s.rawOffset) + into;
    if (!file.Has(static_cast<std::size_t>(offset), length)) return std::nullopt;
    return file.Slice(static_cast<std::size_t>(offset), length);
  }
  return std::nullopt;
}

// The section table and the resource directory's location, from the headers.
bool ReadHeaders(const Reader& file, std::vector<Section>& sections, uint32_t& resourceRva,
                 uint32_t& resourceSize) {
  if (file.size() < 0x40 || file.U16(0) != 0x5A4D) return false;  // "MZ"
  const uint32_t pe = *file.U32(0x3C);
  if (file.U32(pe) != 0x00004550u) return false;  // "PE\0\0"
  const std::size_t coff = static_cast<std::size_t>(pe) + 4;
  const auto sectionCount = file.U16(coff + 2);
  const auto optionalSize = file.U16(coff + 16);
  if (!sectionCount || !optionalSize) return false;
  const std::size_t optional = coff + 20;
  const auto magic = file.U16(optional);
  std::size_t countField = 0, directories = 0;
  if (magic == 0x10B) {  // PE32
    countField = 92, directories = 96;
  } else if (magic == 0x20B) {  // PE32+
    countField = 108, directories = 112;
  } else {
    return false;
  }
  const auto directoryCount = file.U32(optional + countField);
  constexpr std::size_t kResourceEntry = 2;
  const std::size_t entry = directories + kResourceEntry * 8;
  if (!directoryCount || *directoryCount <= kResourceEntry || entry + 8 > *optionalSize)
    return false;
  const auto rva = file.U32(optional + entry);
  const auto size = file.U32(optional + entry + 4);
  if (!rva || !size || *rva == 0) return false;
  resourceRva = *rva;
  resourceSize = *size;
  const std::size_t table = optional + *optionalSize;
  for (std::size_t i = 0; i < *sectionCount; ++i) {
    const std::size_t at = table + i * 40;
    const auto va = file.U32(at + 12);
    const auto rawSize = file.U32(at + 16);
    const auto rawOffset = file.U32(at + 20);
    if (!va || !rawSize || !rawOffset) return false;
    sections.push_back({*va, *rawSize, *rawOffset});
  }
  return true;
}

// One step down the resource tree: the entry with `id` (or the first entry
// when `id` is empty). Returns its OffsetToData field.
std::optional<uint32_t> DirectoryEntry(const Reader& tree, uint32_t directory,
                                       std::optional<uint16_t> id) {
  const auto named = tree.U16(std::size_t{directory} + 12);
  const auto ids = tree.U16(std::size_t{directory} + 14);
  if (!named || !ids) return std::nullopt;
  const std::size_t count = std::size_t{*named} + *ids;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = std::size_t{directory} + 16 + i * 8;
    const auto name = tree.U32(at);
    const auto data = tree.U32(at + 4);
    if (!name || !data) return std::nullopt;
    if (!id || ((*name & 0x80000000u) == 0 && (*name & 0xFFFF) == *id)) return *data;
  }
  return std::nullopt;
}

// The bytes of the first version resource, or nothing.
std::optional<std::span<const uint8_t>> VersionResource(const Reader& file) {
  std::vector<Section> sections;
  uint32_t rva = 0, size = 0;
  if (!ReadHeaders(file, sections, rva, size)) return std::nullopt;
  // The resource directory as one bounded view; all its offsets are relative to it.
  std::optional<std::span<const uint8_t>> rsrc;
  for (const Section& s : sections) {
    if (rva < s.virtualAddress || rva - s.virtualAddress >= s.rawSize) continue;
    const uint32_t into = rva - s.virtualAddress;
    const uint32_t length = std::min(size, s.rawSize - into);
    rsrc = MapRva(file, sections, rva, length);
    break;
  }
  if (!rsrc) return std::nullopt;
  const Reader tree(*rsrc);
  constexpr uint32_t kSubdirectory = 0x80000000u;
  // Type RT_VERSION, then its first name, then its first language.
  auto type = DirectoryEntry(tree, 0, kRtVersion);
  if (!type || (*type & kSubdirectory) == 0) return std::nullopt;
  auto name = DirectoryEntry(tree, *type & ~kSubdirectory, std::nullopt);
  if (!name || (*name & kSubdirectory) == 0) return std::nullopt;
  auto language = DirectoryEntry(tree, *name & ~kSubdirectory, std::nullopt);
  if (!language || (*language & kSubdirectory) != 0) return std::nullopt;
  const auto dataRva = tree.U32(*language);
  const auto dataSize = tree.U32(std::size_t{*language} + 4);
  if (!dataRva || !dataSize) return std::nullopt;
  return MapRva(file, sections, *dataRva, *dataSize);
}

// One node of a version block: wLength, wValueLength, wType, a NUL-ended
// UTF-16 key, the value and the children, each start aligned to 4 bytes
// from the start of the version block.
struct Node {
  std::size_t end = 0;
  std::u16string key;
  std::size_t value = 0;
  uint16_t valueLength = 0;
  uint16_t type = 0;
  std::size_t children = 0;
};

std::size_t Align4(std::size_t offset) {
  return (offset + 3) & ~std::size_t{3};
}

std::optional<Node> ReadNode(const Reader& block, std::size_t at, std::size_t limit) {
  const auto length = block.U16(at);
  const auto valueLength = block.U16(at + 2);
  const auto type = block.U16(at + 4);
  if (!length || !valueLength || !type || *length < 6 || at + *length > limit) return std::nullopt;
  Node node;
  node.end = at + *length;
  node.valueLength = *valueLength;
  node.type = *type;
  std::size_t pos = at + 6;
  for (;;) {
    if (pos + 2 > node.end) return std::nullopt;
    const uint16_t c = *block.U16(pos);
    pos += 2;
    if (c == 0) break;
    node.key.push_back(static_cast<char16_t>(c));
  }
  node.value = Align4(pos);
  // Text values count characters, binary ones bytes.
  const std::size_t valueBytes =
      node.type == 1 ? std::size_t{node.valueLength} * 2 : node.valueLength;
  node.children = Align4(node.value + valueBytes);
  return node;
}

bool SameKey(const std::u16string& key, std::string_view ascii) {
  if (key.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char16_t a = key[i];
    char b = ascii[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != static_cast<char16_t>(static_cast<unsigned char>(b))) return false;
  }
  return true;
}

// The child of `parent` whose key matches, compared without regard to case
// as the system's version query does.
std::optional<Node> Child(const Reader& block, const Node& parent, std::string_view key) {
  std::size_t at = parent.children;
  while (at + 6 <= parent.end) {
    const auto node = ReadNode(block, at, parent.end);
    if (!node) return std::nullopt;
    if (SameKey(node->key, key)) return node;
    at = Align4(node->end);
  }
  return std::nullopt;
}

// A text value: UTF-16LE up to its NUL or the node's end, as UTF-8; a lone
// surrogate becomes U+FFFD.
std::string TextValue(const Reader& block, const Node& node) {
  std::string out;
  if (node.valueLength == 0) return out;
  for (std::size_t pos = node.value; pos + 2 <= node.end; pos += 2) {
    const uint16_t c = *block.U16(pos);
    if (c == 0) break;
    char32_t cp = c;
    if (c >= 0xD800 && c <= 0xDBFF) {
      const auto low = pos + 4 <= node.end ? block.U16(pos + 2) : std::nullopt;
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (*low - 0xDC00);
        pos += 2;
      } else {
        cp = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace

std::string PeFileVersionText(std::span<const uint8_t> image) {
  const Reader file(image);
  const auto resource = VersionResource(file);
  if (!resource) return {};
  const Reader block(*resource);
  const auto root = ReadNode(block, 0, block.size());
  if (!root) return {};
  // The first translation: language in the low word, code page in the high.
  const auto varInfo = Child(block, *root, "VarFileInfo");
  if (!varInfo) return {};
  const auto translation = Child(block, *varInfo, "Translation");
  if (!translation || translation->valueLength < 4 || translation->value + 4 > translation->end)
    return {};
  const uint32_t first = *block.U32(translation->value);
  char table[16];
  std::snprintf(table, sizeof table, "%.4x%.4x", static_cast<unsigned>(first & 0xFFFF),
                static_cast<unsigned>(first >> 16));
  const auto stringInfo = Child(block, *root, "StringFileInfo");
  if (!stringInfo) return {};
  const auto strings = Child(block, *stringInfo, table);
  if (!strings) return {};
  const auto version = Child(block, *strings, "FileVersion");
  if (!version) return {};
  return TextValue(block, *version);
}

std::string PeFileVersion::FileVersionText(const std::string& path) {
  std::string bytes;
  bool more = false;
  if (ReadRegularFile(path, kMaxFileBytes, ReadWay::FollowingLinks, bytes, more).Failed())
    return {};
  return PeFileVersionText(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace offaccel
