// IniReader: the parser of the configuration file. Lines are "key : value";
// a line holding ';' or "[]" anywhere is skipped whole, as is a line without a
// colon. Keys and values lose their surrounding spaces; the last occurrence of
// a key wins, and a later Read adds to (and overrides) what earlier ones
// read. A missing file or key ends the process with status 1.
#ifndef MOUSE_POSE_UTIL_INI_READER_H_
#define MOUSE_POSE_UTIL_INI_READER_H_

#include <map>
#include <string>

class IniReader {
 public:
  IniReader() = default;

  void Read(const std::string& path);
  // True when the last file read holds key.
  bool Has(const std::string& key) const { return entries_.count(key) != 0; }
  std::string GetStr(const std::string& key) const;
  int GetInt(const std::string& key) const;
  float GetFloat(const std::string& key) const;

 private:
  std::map<std::string, std::string> entries_;
};

// Trim only the space character (0x20), in place.
void StrStrip(std::string& s);
void StrRstrip(std::string& s);
void StrStripAll(std::string& s);

#endif  // MOUSE_POSE_UTIL_INI_READER_H_
