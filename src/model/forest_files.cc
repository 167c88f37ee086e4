/*
 * Builds the list of forest paths from the configuration on each call and looks them up on disk in
 * list order, stopping at the first that is not a regular file.
 */
#include "model/forest_files.h"

#include <filesystem>
#include <system_error>

#include "util/config.h"
#include "util/utility.h"

std::vector<std::string> ForestFiles() {
  const Config_& c = *Config();
  std::vector<std::string> files = {c.btests_fpath};
  for (int i = 0; i < c.tree_num; ++i) files.push_back(Utility::AddToStr(c.tree_fpath.c_str(), c.test_sub_num, i));
  return files;
}

std::string MissingForestMessage() {
  for (const std::string& file : ForestFiles()) {
    // With an error_code the lookup does not throw, so a path that cannot be examined is reported
    // as missing, as is a directory.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      return "the forest file " + file +
             " is missing: make the forest with `mouse_pose train` (or give a configuration that names a trained "
             "one with --config)";
    }
  }
  return "";
}
