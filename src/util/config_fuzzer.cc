// libFuzzer target for the configuration: the INI reader on the input alone,
// then the whole configuration read from the shipped file with the input's
// lines after it (so they override keys), twice over.
//
// Checks, besides what the sanitizers catch:
//   - every key the input defines (by the reader's documented rule: a line
//     without ';' and "[]" holding a colon; the key and value lose their
//     surrounding spaces; the last occurrence wins) is found with its value;
//   - a second read of the same file gives the same configuration (each read
//     starts from nothing), with every table of kJointNum entries.
// Lines that name a folder (data_path, *_dir, capture_name,
// live_capture_name) are left out of the second part: Read creates folders,
// and they must stay inside the fuzzer's own temporary directory.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "skeleton/mouse.h"
#include "util/config.h"
#include "util/ini_reader.h"
#include "util/test_config.h"

namespace {

std::string g_dir;
std::string g_shipped;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The key and value of a line the reader takes; false for a line it skips.
bool Entry(const std::string& line, std::string* key, std::string* value) {
  if (line.empty() || line.find(';') != std::string::npos || line.find("[]") != std::string::npos) return false;
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  *key = line.substr(0, colon);
  *value = line.substr(colon + 1);
  StrStripAll(*key);
  StrStripAll(*value);
  return true;
}

bool NamesFolder(const std::string& key) {
  const std::string suffix = "_dir";
  return key == "data_path" || key == "capture_name" || key == "live_capture_name" ||
         (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0);
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void CheckReaderAlone(const std::string& input) {
  const std::string path = g_dir + "/alone.ini";
  Write(path, input);
  IniReader reader;
  reader.Read(path);
  std::map<std::string, std::string> expected;
  for (const std::string& line : Lines(input)) {
    std::string key, value;
    if (Entry(line, &key, &value)) expected[key] = value;
  }
  for (const auto& kv : expected) {
    if (!reader.Has(kv.first) || reader.GetStr(kv.first) != kv.second) __builtin_trap();
  }
}

// The parts of a configuration a reread must reproduce.
struct Snapshot {
  std::vector<std::string> paths;
  std::vector<float> numbers;
  std::vector<std::vector<int>> tables;
  bool operator==(const Snapshot& o) const {
    // Bitwise for the numbers: a NaN read twice is still the same reading.
    if (numbers.size() != o.numbers.size()) return false;
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (std::memcmp(&numbers[i], &o.numbers[i], sizeof(float)) != 0) return false;
    }
    return paths == o.paths && tables == o.tables;
  }
};

Snapshot Take(const Config_& c) {
  return Snapshot{{c.capture_path, c.tree_fpath, c.btests_fpath, c.top_depth_fpath_fmt, c.syn_top_depth_fpath_fmt,
                   c.out_3d_fpath_fmt, c.side_3d_fpath_fmt, c.test_imgs_fpath},
                  {static_cast<float>(c.patch_size), static_cast<float>(c.tree_num), c.scale_min, c.scale_max,
                   c.vote_weight_min, c.mshift_bandwidth_sq, static_cast<float>(c.level_max)},
                  {c.joint_to_paper, c.lambda, c.joint_to_ogre, c.connect_before}};
}

void CheckConfiguration(const std::string& input) {
  std::string text = g_shipped;
  for (const std::string& line : Lines(input)) {
    std::string key, value;
    if (Entry(line, &key, &value) && NamesFolder(key)) continue;
    text += line + "\n";
  }
  text += "data_path: " + g_dir + "/data\n";
  const std::string path = g_dir + "/pose_config.ini";
  Write(path, text);
  Config_ config;
  config.Read(path);
  const Snapshot first = Take(config);
  for (const std::vector<int>& table : first.tables) {
    if (table.size() != static_cast<size_t>(kJointNum)) __builtin_trap();
  }
  config.Read(path);
  if (!(Take(config) == first)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = testing_util::MakeTempDir();
  std::ifstream in(testing_util::ShippedConfigPath());
  std::stringstream text;
  text << in.rdbuf();
  g_shipped = text.str();
  if (g_shipped.empty()) abort();
  if (g_shipped.back() != '\n') g_shipped += "\n";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CheckReaderAlone(input);
  CheckConfiguration(input);
  return 0;
}
