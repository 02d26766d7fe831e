#pragma once
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace offaccel::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. It is open for traversal (0755), so
// that a test may also use it with lowered rights (AsUnprivileged).
class ScratchDir {
 public:
  ScratchDir() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path base = fs::temp_directory_path(ignored);
    // A name no other test process makes at the same time: the clock and a
    // counter, tried again while the name exists.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
      const fs::path candidate = base / ("offaccel-" + std::to_string(stamp % 1000000007) + "-" +
                                         std::to_string(counter.fetch_add(1)));
      if (fs::create_directory(candidate, ignored)) {
        path_ = candidate.string();
        fs::permissions(candidate,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ignored);
      }
    }
  }
  ~ScratchDir() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // A test may have left a subdirectory read-only.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory, with a trailing '/' so that file names append directly.
  std::string Path() const { return path_ + "/"; }
  std::string File(const std::string& name) const { return Path() + name; }

  // Names of everything in `dir` (a path inside this directory or the root).
  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(dir, ignored))
      names.push_back(e.path().filename().string());
    return names;
  }

  static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path_;
};

}  // namespace offaccel::test
