#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace offaccel::test {

// Builds small PE images with a version resource, laid out as a resource
// compiler and linker would: DOS header, PE header, one ".rsrc" section whose
// raw data ends the file (so any cut of the file cuts the resource).
class PeImageBuilder {
 public:
  using Bytes = std::vector<uint8_t>;

  // One node of a version block: key, value (text or binary) and children.
  struct Node {
    std::u16string key;
    Bytes value;           // raw value bytes (text: UTF-16LE with its NUL)
    uint16_t valueLength;  // as stored: characters for text, bytes for binary
    uint16_t type;         // 1 text, 0 binary
    std::vector<Node> children;
  };

  static Node Text(std::u16string key, const std::u16string& text) {
    Bytes value;
    for (char16_t c : text) Put16(value, c);
    Put16(value, 0);
    return {std::move(key), value, static_cast<uint16_t>(text.size() + 1), 1, {}};
  }
  static Node Binary(std::u16string key, Bytes value) {
    const auto n = static_cast<uint16_t>(value.size());
    return {std::move(key), std::move(value), n, 0, {}};
  }
  static Node Parent(std::u16string key, std::vector<Node> children) {
    return {std::move(key), {}, 0, 1, std::move(children)};
  }
  // The usual block: fixed info, one string table, translations as given.
  static Node VersionInfo(const std::u16string& table, const std::u16string& fileVersion,
                          const std::vector<uint32_t>& translations) {
    Bytes fixed(52, 0);
    fixed[0] = 0xBD, fixed[1] = 0x04, fixed[2] = 0xEF, fixed[3] = 0xFE;  // signature
    Bytes list;
    for (uint32_t t : translations) Put32(list, t);
    Node root = Binary(u"VS_VERSION_INFO", fixed);
    root.children = {
        Parent(u"StringFileInfo",
               {Parent(table, {Text(u"CompanyName", u"Host"), Text(u"FileVersion", fileVersion)})}),
        Parent(u"VarFileInfo", {Binary(u"Translation", list)})};
    return root;
  }

  static Bytes Serialize(const Node& node) {
    Bytes out(6, 0);
    for (char16_t c : node.key) Put16(out, c);
    Put16(out, 0);
    Pad4(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const Node& child : node.children) {
      Pad4(out);
      const Bytes bytes = Serialize(child);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    Set16(out, 0, static_cast<uint16_t>(out.size()));
    Set16(out, 2, node.valueLength);
    Set16(out, 4, node.type);
    return out;
  }

  // A whole image. `pe32plus` picks the 64-bit optional header.
  static Bytes Image(const Node& version, bool pe32plus = false) {
    const Bytes block = Serialize(version);
    constexpr uint32_t kRva = 0x1000, kRaw = 0x200;
    // Resource tree: type 16 -> name 1 -> language 0x0419 -> data entry.
    Bytes rsrc;
    const auto directory = [&](uint32_t id, uint32_t target) {
      for (int i = 0; i < 12; ++i) rsrc.push_back(0);
      Put16(rsrc, 0);  // named entries
      Put16(rsrc, 1);  // id entries
      Put32(rsrc, id);
      Put32(rsrc, target);
    };
    directory(16, 0x80000018);
    directory(1, 0x80000030);
    directory(0x0419, 0x48);
    Put32(rsrc, kRva + 0x58);
    Put32(rsrc, static_cast<uint32_t>(block.size()));
    Put32(rsrc, 0);
    Put32(rsrc, 0);
    rsrc.resize(0x58, 0);
    rsrc.insert(rsrc.end(), block.begin(), block.end());

    const uint16_t optionalSize = pe32plus ? 240 : 224;
    Bytes image(kRaw, 0);
    image[0] = 'M', image[1] = 'Z';
    Set32(image, 0x3C, 0x40);
    image[0x40] = 'P', image[0x41] = 'E';
    const std::size_t coff = 0x44;
    Set16(image, coff, pe32plus ? 0x8664 : 0x14C);
    Set16(image, coff + 2, 1);
    Set16(image, coff + 16, optionalSize);
    Set16(image, coff + 18, 0x0102);
    const std::size_t optional = coff + 20;
    Set16(image, optional, pe32plus ? 0x20B : 0x10B);
    const std::size_t dirs = optional + (pe32plus ? 112 : 96);
    Set32(image, optional + (pe32plus ? 108 : 92), 16);
    Set32(image, dirs + 2 * 8, kRva);
    Set32(image, dirs + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()));
    const std::size_t section = optional + optionalSize;
    const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    for (int i = 0; i < 8; ++i) image[section + i] = static_cast<uint8_t>(name[i]);
    Set32(image, section + 8, static_cast<uint32_t>(rsrc.size()));
    Set32(image, section + 12, kRva);
    Set32(image, section + 16, static_cast<uint32_t>(rsrc.size()));
    Set32(image, section + 20, kRaw);
    image.insert(image.end(), rsrc.begin(), rsrc.end());
    return image;
  }

 private:
  static void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  static void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
  }
  static void Set16(Bytes& b, std::size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  static void Set32(Bytes& b, std::size_t at, uint32_t v) {
    Set16(b, at, v & 0xFFFF);
    Set16(b, at + 2, v >> 16);
  }
  static void Pad4(Bytes& b) {
    while (b.size() % 4 != 0) b.push_back(0);
  }
};

}  // namespace offaccel::test
