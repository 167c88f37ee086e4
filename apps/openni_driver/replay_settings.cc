/*
 * Merges the replay camera's settings from an optional file and from variables, parses them into a
 * Settings value, and checks and builds frame file names. ReadSettings gathers raw strings in one
 * map, where a variable replaces the file's entry before anything is parsed. Apply then parses
 * what is left in kKeys order and stops at the first bad value, naming the source stored beside
 * it. Patterns must pass IsFramePattern before they are stored, because FramePath uses them as
 * printf formats.
 */
#include "replay_settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

namespace Replay {
namespace {

// MP_REPLAY_CONFIG shares this prefix, but config is not in kKeys, so a settings file that tries
// to name another file is refused for an unknown key.
constexpr const char* kVarPrefix = "MP_REPLAY_";

// Keys in the order they are applied; the variable is kVarPrefix + upper-case key.
const char* const kKeys[] = {"dir",          "fps",          "depth_pattern", "color_pattern",
                             "at_end",       "depth_format", "color_format",  "faults",
                             "stall",        "stall_after",  "stall_ms",      "drop_every"};

std::string VarName(const std::string& key) {
  std::string name = kVarPrefix;
  for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Carriage returns count as blanks because getline leaves them on lines with Windows endings. Text
// of blanks alone gives an empty string.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The whole text must be a number within min and max: "30fps" stops at the f and is refused.
// *value is written only on success, so a refused setting keeps what it had.
bool ParseInt(const std::string& text, int min, int max, int* value) {
  if (text.empty()) return false;
  // strtol reports overflow through errno and does not clear it on success, so an old error would
  // otherwise look like a bad number.
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < min || parsed > max) return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool ParseDepthFormat(const std::string& text, int* format) {
  static const std::map<std::string, int> kNames = {
      {"1mm", 100}, {"100um", 101}, {"shift_9_2", 102}, {"shift_9_3", 103}};
  auto it = kNames.find(text);
  if (it != kNames.end()) {
    *format = it->second;
    return true;
  }
  return ParseInt(text, 100, 103, format);
}

// Compares exact texts instead of a range, since 201 lies between the two accepted numbers.
bool ParseColorFormat(const std::string& text, int* format) {
  if (text == "rgb888" || text == "200") {
    *format = 200;
  } else if (text == "gray8" || text == "202") {
    *format = 202;
  } else {
    return false;
  }
  return true;
}

// Maps each word to a pointer to the Faults member it switches on. The list starts from all faults
// off, so an empty text gives none. An unknown word ends the parse with that word in *bad.
bool ParseFaults(const std::string& text, Faults* faults, std::string* bad) {
  const std::map<std::string, bool Faults::*> kNames = {
      {"no_depth_sensor", &Faults::no_depth_sensor},
      {"no_color_sensor", &Faults::no_color_sensor},
      {"open_fails", &Faults::open_fails},
      {"depth_create_fails", &Faults::depth_create_fails},
      {"color_create_fails", &Faults::color_create_fails},
      {"depth_start_fails", &Faults::depth_start_fails},
      {"color_start_fails", &Faults::color_start_fails},
      {"registration_unsupported", &Faults::registration_unsupported},
      {"registration_set_fails", &Faults::registration_set_fails}};
  *faults = Faults();
  size_t begin = 0;
  // With "a,b" begin goes 0, 2, 4 and the loop ends as 4 exceeds the size 3. After a trailing
  // comma begin equals the size, which gives one empty word that is skipped.
  while (begin <= text.size()) {
    size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    std::string word = Trim(text.substr(begin, end - begin));
    if (!word.empty()) {
      auto it = kNames.find(word);
      if (it == kNames.end()) {
        *bad = word;
        return false;
      }
      faults->*(it->second) = true;
    }
    begin = end + 1;
  }
  return true;
}

// Applies one setting; false with *error on a bad value. source names where the
// value came from (the variable, or the file and line).
bool Apply(const std::string& key, const std::string& value, const std::string& source,
           Settings* settings, std::string* error) {
  auto bad = [&](const std::string& expected) {
    *error = source + ": bad value \"" + value + "\" (" + expected + ")";
    return false;
  };
  if (key == "dir") {
    settings->dir = value;
  } else if (key == "fps") {
    if (!ParseInt(value, 1, 1000, &settings->fps)) return bad("frames per second, 1 to 1000");
  } else if (key == "depth_pattern" || key == "color_pattern") {
    if (!IsFramePattern(value)) return bad("a file-name pattern with one integer conversion, e.g. depth_%05d.png");
    (key == "depth_pattern" ? settings->depth_pattern : settings->color_pattern) = value;
  } else if (key == "at_end") {
    if (value == "loop") {
      settings->at_end = AtEnd::kLoop;
    } else if (value == "hold") {
      settings->at_end = AtEnd::kHold;
    } else {
      return bad("loop or hold");
    }
  } else if (key == "depth_format") {
    if (!ParseDepthFormat(value, &settings->depth_format)) return bad("1mm, 100um, shift_9_2, shift_9_3 or 100 to 103");
  } else if (key == "color_format") {
    if (!ParseColorFormat(value, &settings->color_format)) return bad("rgb888, gray8, 200 or 202");
  } else if (key == "faults") {
    std::string word;
    if (!ParseFaults(value, &settings->faults, &word)) {
      *error = source + ": unknown fault \"" + word + "\"";
      return false;
    }
  } else if (key == "stall") {
    if (value == "depth") {
      settings->stall = StreamKind::kDepth;
    } else if (value == "color") {
      settings->stall = StreamKind::kColor;
    } else if (value == "none" || value.empty()) {
      // An empty value counts as none, so a variable set to nothing cancels a stall from the file.
      settings->stall = StreamKind::kNone;
    } else {
      return bad("depth, color or none");
    }
  } else if (key == "stall_after") {
    if (!ParseInt(value, 0, INT_MAX, &settings->stall_after)) return bad("a frame count, 0 or more");
  } else if (key == "stall_ms") {
    if (!ParseInt(value, 0, INT_MAX, &settings->stall_ms)) return bad("milliseconds, 0 for good");
  } else if (key == "drop_every") {
    // 1 would drop every frame: that is a stall, which has its own setting.
    if (!ParseInt(value, 0, INT_MAX, &settings->drop_every) || settings->drop_every == 1) {
      return bad("a frame count of 2 or more, 0 for none");
    }
  } else {
    *error = source + ": unknown key \"" + key + "\"";
    // ReadSettings passes only keys from kKeys, so this branch is reached only if a key is added
    // there without a branch here.
    return false;
  }
  return true;
}

// Stores the raw text of each key with its path and line number. A repeated key keeps its last
// value, and key names are checked later by ReadSettings.
bool ReadFile(const std::string& path, std::map<std::string, std::pair<std::string, std::string>>* values,
              std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = std::string(kConfigVar) + ": cannot open \"" + path + "\"";
    return false;
  }
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    std::string text = Trim(line);
    // Comment marks count only at the start of a line: "fps = 10 # slow" yields the value "10 #
    // slow", which ParseInt refuses.
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    std::string source = path + ":" + std::to_string(line_number);
    size_t eq = text.find('=');
    if (eq == std::string::npos) {
      *error = source + ": expected key=value, got \"" + text + "\"";
      return false;
    }
    std::string key = Trim(text.substr(0, eq));
    (*values)[key] = {Trim(text.substr(eq + 1)), source};
  }
  return true;
}

}  // namespace

// A bad value in the file goes unreported when a variable replaces it, but a malformed line or
// unknown key in the file is refused regardless.
bool ReadSettings(const Lookup& lookup, Settings* settings, std::string* error) {
  *settings = Settings();
  // key -> (value, where it came from)
  std::map<std::string, std::pair<std::string, std::string>> values;
  const char* config = lookup(kConfigVar);
  if (config != nullptr && config[0] != '\0') {
    if (!ReadFile(config, &values, error)) return false;
    for (const auto& entry : values) {
      bool known = false;
      for (const char* key : kKeys) known = known || entry.first == key;
      if (!known) {
        *error = entry.second.second + ": unknown key \"" + entry.first + "\"";
        return false;
      }
    }
    // A relative directory in the file is taken from the file's own folder.
    auto dir = values.find("dir");
    // This runs before the variables are merged, so a relative MP_REPLAY_DIR stays as given. For
    // the file "/data/replay.conf", "capture" becomes "/data/capture"; a config path without a
    // slash leaves it unchanged.
    std::string config_path = config;
    size_t slash = config_path.rfind('/');
    if (dir != values.end() && !dir->second.first.empty() && dir->second.first[0] != '/' &&
        slash != std::string::npos) {
      dir->second.first = config_path.substr(0, slash + 1) + dir->second.first;
    }
  }
  for (const char* key : kKeys) {
    std::string name = VarName(key);
    const char* value = lookup(name.c_str());
    // Only null means unset. An empty string still replaces the file's value, unlike an empty
    // MP_REPLAY_CONFIG, which is ignored.
    if (value != nullptr) values[key] = {value, name};
  }
  for (const char* key : kKeys) {
    auto it = values.find(key);
    if (it == values.end()) continue;
    if (!Apply(key, it->second.first, it->second.second, settings, error)) return false;
  }
  return true;
}

namespace {

// The longest file name (bytes) the file systems we run on allow.
constexpr long kLongestFileName = 255;

// Reads the decimal digits at pattern[*i] on; false if their value exceeds
// kLongestFileName.
bool ReadFieldWidth(const std::string& pattern, size_t* i) {
  long value = 0;
  for (; *i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[*i])); ++*i) {
    value = value * 10 + (pattern[*i] - '0');
    // Testing after each digit keeps value from overflowing on long digit runs: it is at most 255
    // before a step, so at most 2559 after it.
    if (value > kLongestFileName) return false;
  }
  return true;
}

}  // namespace

// Follows printf's own order of flags, width, precision and conversion letter. A "*" or a length
// modifier such as the l in "%ld" matches none of these and fails the letter test, as it would
// change the arguments printf reads.
bool IsFramePattern(const std::string& pattern) {
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    ++i;
    if (i < pattern.size() && pattern[i] == '%') continue;
    while (i < pattern.size() && std::string("-+ 0#").find(pattern[i]) != std::string::npos) ++i;
    if (!ReadFieldWidth(pattern, &i)) return false;
    if (i < pattern.size() && pattern[i] == '.') {
      ++i;
      if (!ReadFieldWidth(pattern, &i)) return false;
    }
    if (i >= pattern.size() || std::string("diu").find(pattern[i]) == std::string::npos) return false;
    ++conversions;
  }
  // No conversion would give every frame the same name, and a second would read an argument that
  // FramePath does not pass.
  return conversions == 1;
}

std::string FramePath(const std::string& dir, const std::string& pattern, int number) {
  // Safe: callers only pass patterns that IsFramePattern accepted.
  int length = std::snprintf(nullptr, 0, pattern.c_str(), number);
  // The first snprintf only measures the name, and its result leaves out the terminator, hence the
  // extra byte. A negative result, meaning a format error, still leaves a valid one-byte buffer.
  std::vector<char> name(length > 0 ? length + 1 : 1, '\0');
  std::snprintf(name.data(), name.size(), pattern.c_str(), number);
  return dir + "/" + name.data();
}

}  // namespace Replay
