#include "util/test_config.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "util/config.h"

namespace testing_util {

std::string ShippedConfigPath() {
  return std::string(MP_SOURCE_DIR) + "/data/config_data/pose_config.ini";
}

void StdoutToStderr() { dup2(2, 1); }

namespace {

// The directories MakeTempDir made in this process, removed when it ends
// unless a test failed (TestsFailed, compiled into each test program; a
// benchmark has none and never fails) or MP_KEEP_TEST_DIRS is set. A child that ends (a death test's fork, a
// process that exits) leaves them to the process that made them.
class TempDirs {
 public:
  void Add(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    dirs_.push_back(dir);
  }
  ~TempDirs() {
    if (getpid() != owner_ || getenv("MP_KEEP_TEST_DIRS") != nullptr || (TestsFailed != nullptr && TestsFailed())) {
      return;
    }
    for (const std::string& dir : dirs_) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }

 private:
  const pid_t owner_ = getpid();
  std::mutex mutex_;
  std::vector<std::string> dirs_;
};

TempDirs& MadeDirs() {
  static TempDirs dirs;
  return dirs;
}

}  // namespace

std::string MakeTempDir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mouse_pose_XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  MadeDirs().Add(pattern);
  return pattern;
}

std::string WriteConfig(const std::string& dir, const std::map<std::string, std::string>& overrides,
                        const std::set<std::string>& drop) {
  std::ifstream in(ShippedConfigPath());
  if (!in) throw std::runtime_error("cannot read " + ShippedConfigPath());
  std::ostringstream out;
  std::set<std::string> done;
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (line.find(';') == std::string::npos && colon != std::string::npos) {
      std::string key = line.substr(0, colon);
      key.erase(key.find_last_not_of(' ') + 1);
      if (drop.count(key)) continue;
      auto it = overrides.find(key);
      if (it != overrides.end()) {
        out << key << ": " << it->second << "\n";
        done.insert(key);
        continue;
      }
    }
    out << line << "\n";
  }
  for (const auto& kv : overrides) {
    if (!done.count(kv.first) && !drop.count(kv.first)) out << kv.first << ": " << kv.second << "\n";
  }
  std::string path = dir + "/pose_config.ini";
  std::ofstream(path) << out.str();
  return path;
}

std::string LoadTestConfig(const std::map<std::string, std::string>& overrides) {
  std::string dir = MakeTempDir();
  std::map<std::string, std::string> all = overrides;
  if (!all.count("data_path")) all["data_path"] = dir + "/data";
  Config()->Read(WriteConfig(dir, all));
  return all["data_path"];
}

}  // namespace testing_util
