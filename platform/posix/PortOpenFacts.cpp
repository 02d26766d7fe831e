// Why a port did not open, as far as Linux shows it to an ordinary user: the
// programs that hold it (a modem manager, a terminal program) from
// /proc/<pid>/fd, and brltty, whose device rules take common USB serial
// chips for braille displays, so that the port goes away as it appears.
#include "platform/posix/PortOpenFacts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <set>

#include "platform/AdapterIdentity.h"
#include "platform/EscapedText.h"
#include "platform/FileAccess.h"
#include "platform/PortOpenFacts.h"

namespace offaccel {

namespace {

// Bounds on what is scanned and named: /proc of a busy machine, a process
// with many descriptors, a rules folder full of files.
constexpr std::size_t kMaxProcesses = 65536;
constexpr std::size_t kMaxDescriptors = 4096;
constexpr std::size_t kMaxHolders = 5;
constexpr std::size_t kMaxRuleFiles = 512;
constexpr std::size_t kRuleFileLimit = 1 << 20;

// The names in `dir`, at most `max`, without "." and "..".
std::vector<std::string> NamesIn(const std::string& dir, std::size_t max) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (names.size() < max) {
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool SameDevice(const struct stat& a, const struct stat& b) {
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

bool HoldsDevice(const std::string& fdDir, const struct stat& device) {
  for (const std::string& fd : NamesIn(fdDir, kMaxDescriptors)) {
    struct stat target {};
    if (::stat((fdDir + "/" + fd).c_str(), &target) == 0 && SameDevice(target, device)) return true;
  }
  return false;
}

std::string ProcessName(const std::string& processDir) {
  std::string bytes;
  bool more = false;
  if (ReadRegularFile(processDir + "/comm", 64, ReadWay::NoLink, bytes, more).Failed()) return "?";
  while (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  return OutsideText(bytes);
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The value after `key` and `=="` up to the closing quote, or empty.
std::string QuotedAfter(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key + "==\"");
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size() + 3;
  const std::size_t end = line.find('"', start);
  return end == std::string::npos ? std::string() : line.substr(start, end - start);
}

// The USB ids ("vvvv:pppp") of serial adapter chips one rule line matches:
// ENV{PRODUCT}=="vvvv/pppp/*" or ATTRS{idVendor} with ATTRS{idProduct}.
std::string ChipIdOfRule(const std::string& rawLine) {
  const std::string line = Lowered(rawLine);
  if (line.find_first_not_of(" \t") == std::string::npos ||
      line[line.find_first_not_of(" \t")] == '#')
    return {};
  std::string id;
  if (const std::string product = QuotedAfter(line, "env{product}"); !product.empty()) {
    const std::size_t slash = product.find('/');
    const std::size_t second = product.find('/', slash + 1);
    if (slash != std::string::npos && second != std::string::npos)
      id = product.substr(0, slash) + ":" + product.substr(slash + 1, second - slash - 1);
  } else {
    const std::string vendor = QuotedAfter(line, "attrs{idvendor}");
    const std::string productId = QuotedAfter(line, "attrs{idproduct}");
    if (!vendor.empty() && !productId.empty()) id = vendor + ":" + productId;
  }
  // ENV{PRODUCT} writes ids without leading zeros ("403/6001").
  if (const std::size_t colon = id.find(':'); colon != std::string::npos && colon < 4)
    id.insert(0, 4 - colon, '0');
  return ChipFamily(id).empty() ? std::string() : id;
}

}  // namespace

std::string PortHolders(const PortFactRoots& roots, const std::string& devicePath) {
  struct stat device {};
  if (::stat(devicePath.c_str(), &device) != 0) return {};
  const std::string self = std::to_string(roots.self != 0 ? roots.self : ::getpid());
  std::string holders;
  std::size_t named = 0;
  for (const std::string& pid : NamesIn(roots.proc, kMaxProcesses)) {
    if (!AllDigits(pid) || pid == self) continue;
    const std::string processDir = roots.proc + "/" + pid;
    if (!HoldsDevice(processDir + "/fd", device)) continue;
    if (named++ == kMaxHolders) {
      holders += ", ...";
      break;
    }
    if (!holders.empty()) holders += ", ";
    holders += ProcessName(processDir) + " (" + pid + ")";
  }
  return holders;
}

std::string BrailleServiceAdvice(const PortFactRoots& roots) {
  // A later folder's file overrides an earlier one of the same name (an
  // empty file or a link to /dev/null masks it).
  std::map<std::string, std::string> rules;  // name -> path
  for (const std::string& dir : roots.udevRules) {
    for (const std::string& name : NamesIn(dir, kMaxRuleFiles)) {
      if (name.find("brltty") != std::string::npos && name.ends_with(".rules"))
        rules[name] = dir + "/" + name;
    }
  }
  std::set<std::string> ids;
  std::vector<std::string> claiming;  // the rule files that take a chip
  for (const auto& [name, path] : rules) {
    std::string bytes;
    bool more = false;
    if (ReadRegularFile(path, kRuleFileLimit, ReadWay::FollowingLinks, bytes, more).Failed())
      continue;  // masked, or not to be read
    bool claims = false;
    for (std::size_t start = 0; start < bytes.size();) {
      const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
      if (const std::string id = ChipIdOfRule(bytes.substr(start, end - start)); !id.empty()) {
        ids.insert(id);
        claims = true;
      }
      start = end + 1;
    }
    if (claims) claiming.push_back(path);
  }
  if (claiming.empty()) return {};
  std::string text = "brltty (a braille display service) is installed, and its device rules (";
  for (std::size_t i = 0; i < claiming.size(); ++i)
    text += (i > 0 ? ", " : "") + OutsidePath(claiming[i]);
  text += ") take USB serial adapters ";
  std::size_t i = 0;
  for (const std::string& id : ids)
    text += (i++ > 0 ? ", " : "") + id + " (" + std::string(ChipFamily(id)) + ")";
  text +=
      " as soon as they appear. Remove it (sudo apt remove brltty), or mask a rule with a link "
      "of its name in /etc/udev/rules.d to /dev/null (sudo ln -s /dev/null "
      "/etc/udev/rules.d/<rule>), then plug the adapter in again.";
  return text;
}

std::string PortOpenFactsIn(const PortFactRoots& roots, const std::string& portName, int osError) {
  if (portName.empty()) return {};
  const std::string path = portName.front() == '/' ? portName : "/dev/" + portName;
  if (osError == EBUSY) {
    const std::string holders = PortHolders(roots, path);
    return holders.empty() ? std::string() : "Held open by " + holders + ".";
  }
  // Only a USB serial port that is missing: one a braille service took.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const bool usbSerial = name.starts_with("ttyUSB") || name.starts_with("ttyACM");
  if (osError == ENOENT && usbSerial) return BrailleServiceAdvice(roots);
  return {};
}

std::string PortOpenFacts(const std::string& portName, int osError) {
  return PortOpenFactsIn(PortFactRoots{}, portName, osError);
}

}  // namespace offaccel
