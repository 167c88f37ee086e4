#include "util/ini_reader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

// A configuration that cannot be read ends the program before anything has
// started, so it ends at once: the message is flushed, and the exit handlers
// of every loaded library (image codecs' tables among them) are not run.
[[noreturn]] void EndProgram() {
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void StrStrip(std::string& s) { s.erase(0, s.find_first_not_of(' ')); }

void StrRstrip(std::string& s) {
  size_t last = s.find_last_not_of(' ');
  s.erase(last == std::string::npos ? 0 : last + 1);
}

void StrStripAll(std::string& s) {
  StrStrip(s);
  StrRstrip(s);
}

void IniReader::Read(const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) {
    std::cout << "Error opening file: " << path << std::endl;
    EndProgram();
  }
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty()) continue;
    if (line.find(';') != std::string::npos) continue;
    if (line.find("[]") != std::string::npos) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    StrStripAll(key);
    StrStripAll(value);
    entries_[key] = value;
  }
}

std::string IniReader::GetStr(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    std::cout << "Key not found: " << key << std::endl;
    EndProgram();
  }
  return it->second;
}

int IniReader::GetInt(const std::string& key) const {
  return static_cast<int>(strtol(GetStr(key).c_str(), nullptr, 10));
}

float IniReader::GetFloat(const std::string& key) const { return static_cast<float>(strtod(GetStr(key).c_str(), nullptr)); }
