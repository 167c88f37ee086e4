/*
 * Writes and reads named matrices through OpenCV's FileStorage. Exceptions and files that do not
 * open both become one error text, which a single check at the end reports after any cleanup.
 */
#include "estimation/model_file.h"

#include <filesystem>
#include <system_error>

#include "util/check.h"

namespace ModelFile {

void Save(const std::string& path, const char* what, const std::vector<std::pair<std::string, cv::Mat>>& matrices) {
  const std::string part = path + ".part";
  std::string write_error;
  try {
    cv::FileStorage file(part, cv::FileStorage::WRITE);
    if (file.isOpened()) {
      for (const auto& [name, matrix] : matrices) file << name << matrix;
      file.release();
    } else {
      write_error = "it does not open";
    }
  } catch (const cv::Exception& e) {
    write_error = e.err;
  }
  std::error_code ec;
  // The file is closed by now. Renaming only after a write without errors keeps an older model at
  // path when the new one fails.
  if (write_error.empty()) std::filesystem::rename(part, path, ec);
  if (!write_error.empty() || ec) {
    // A separate code, because the message below still needs the rename's error in ec.
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
  }
  CHECK_COND_MSG(write_error.empty() && !ec, "the %s %s cannot be written: %s", what, path.c_str(),
                 write_error.empty() ? ec.message().c_str() : write_error.c_str());
}

std::vector<cv::Mat> Load(const std::string& path, const char* what, const std::vector<std::string>& names) {
  std::vector<cv::Mat> matrices(names.size());
  std::string read_error;
  try {
    cv::FileStorage file(path, cv::FileStorage::READ);
    if (file.isOpened()) {
      for (size_t i = 0; i < names.size(); ++i) file[names[i]] >> matrices[i];
    } else {
      read_error = "it does not open";
    }
  } catch (const cv::Exception& e) {
    read_error = e.err;
  }
  CHECK_COND_MSG(read_error.empty(), "the %s %s does not read: %s", what, path.c_str(), read_error.c_str());
  return matrices;
}

}  // namespace ModelFile
