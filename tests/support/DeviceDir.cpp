/*
 * Makes a unique folder tree for one test, writes and reads files in its device directory, and
 * removes the tree when the object dies. The constructor throws if no folder can be made, whereas
 * the destructor ignores errors, since cleaning up must not end the test run.
 */
#include "DeviceDir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace offaccel::test {

namespace fs = std::filesystem;

DeviceDir::DeviceDir() {
  // A name no other test process makes at the same time.
  static std::atomic<unsigned> counter{0};
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path candidate = base / ("offaccel-test." + std::to_string(stamp % 1000000007) + "-" +
                                       std::to_string(counter.fetch_add(1)));
    // create_directory returns false for a name that already exists, so the loop goes on with a
    // new stamp and counter value; other errors throw.
    if (fs::create_directory(candidate)) root_ = candidate;
  }
  if (root_.empty()) throw std::runtime_error("cannot make a temporary folder");
  dev_ = root_ / "host" / "cars" / "nissan" / "efi" / "type2" / "offaccel";
  fs::create_directories(dev_);
  fs::create_directories(LogDir());
}

DeviceDir::~DeviceDir() {
  std::error_code ignored;
  // Restore write rights a test may have taken away, so the tree can go.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Rights are added before the iterator advances, because advancing is what opens this
    // directory to descend into it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

void DeviceDir::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream out(dev_ / name, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + name);
}

std::string DeviceDir::ReadFile(const std::string& name) const {
  return ReadBytes(dev_ / name);
}

fs::path DeviceDir::TraceFile() const {
  for (const auto& entry : fs::directory_iterator(LogDir())) {
    // Takes the first match in directory order, which is unspecified, so the result is definite
    // only with a single ".log" file.
    if (entry.path().extension() == ".log") return entry.path();
  }
  return {};
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace offaccel::test
