/*
 * Replaces a file in one step by renaming a finished sibling over it, so an existing file keeps
 * its old text until then.
 */
#include "util/text_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace Utility {

bool WriteFileWhole(const std::string& path, const std::string& text, std::string* error) {
  const std::string part = path + ".part";
  FILE* file = fopen(part.c_str(), "w");
  if (file == nullptr) {
    *error = path + ": cannot be created: " + strerror(errno);
    return false;
  }
  bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose comes first in the condition so that it runs even after a short write; buffered text
  // may fail only here.
  ok = fclose(file) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(part, path, ec);
  if (!ok || ec) {
    std::filesystem::remove(part, ec);
    *error = path + ": write failed";
    return false;
  }
  return true;
}

}  // namespace Utility
