#include "util/test_config.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/config.h"

namespace testing_util {

std::string ShippedConfigPath() {
  return std::string(MP_SOURCE_DIR) + "/data/config_data/pose_config.ini";
}

void StdoutToStderr() { dup2(2, 1); }

std::string MakeTempDir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mouse_pose_XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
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
