/*
 * Pairs the images of a capture directory by frame number. GetCaptureFpaths takes the directory,
 * file-name patterns and extensions from Config(), lists the names once and sorts them into three
 * maps keyed by the number in each name. It then walks the depth map in ascending order and looks
 * up both partners. A broken check ends the program instead of returning an error.
 */
#include "capture/capture_listing.h"

#include <dirent.h>

#include <cstdlib>
#include <map>

#include "util/config.h"

namespace Toolbox {

// Both partner checks run even for null lists, so a caller that wants depth paths alone still
// needs complete colour series.
void GetCaptureFpaths(StrVec* top_depth_vec, StrVec* top_color_vec, StrVec* bot_color_vec) {
  CHECK_COND(!top_depth_vec || top_depth_vec->empty());
  CHECK_COND(!top_color_vec || top_color_vec->empty());
  CHECK_COND(!bot_color_vec || bot_color_vec->empty());

  const Config_& config = *Config();
  const std::string& dir = config.capture_path;
  const StrVec fnames = GetFnamesInDir(dir);

  const std::string top_depth_begin = GetFnamePrefix(config.top_depth_prefix);
  const std::string top_color_begin = GetFnamePrefix(config.top_color_prefix);
  const std::string bot_color_begin = GetFnamePrefix(config.bot_color_prefix);

  // A name belongs to a series when it begins with the series' fixed
  // beginning: the number is read right after it, and "bot_color_7.png" must
  // not count as a "color_" file. std::map::insert keeps the entry already
  // there, so the first listed name wins.
  auto begins_with = [](const std::string& name, const std::string& begin) {
    // compare clips the count to the name's length, so a name shorter than the beginning, such as
    // ".", simply does not match.
    return name.compare(0, begin.size(), begin) == 0;
  };
  std::map<int, std::string> top_depth_map;
  std::map<int, std::string> top_color_map;
  std::map<int, std::string> bot_color_map;
  for (const std::string& fname : fnames) {
    if (begins_with(fname, top_depth_begin)) {
      // A name with the right beginning but without the extension ends the program inside
      // GetIdxFromFname; it is not passed over.
      top_depth_map.insert({GetIdxFromFname(fname, top_depth_begin, config.top_depth_ext), fname});
    } else if (begins_with(fname, top_color_begin)) {
      top_color_map.insert({GetIdxFromFname(fname, top_color_begin, config.top_color_ext), fname});
    } else if (begins_with(fname, bot_color_begin)) {
      bot_color_map.insert({GetIdxFromFname(fname, bot_color_begin, config.bot_color_ext), fname});
    }
  }

  for (const auto& entry : top_depth_map) {
    const int idx = entry.first;
    CHECK_COND_MSG(top_color_map.end() != top_color_map.find(idx), "no colour file for %s/%s",
                   dir.c_str(), entry.second.c_str());
    CHECK_COND_MSG(bot_color_map.end() != bot_color_map.find(idx), "no bottom colour file for %s/%s",
                   dir.c_str(), entry.second.c_str());
    if (top_depth_vec) top_depth_vec->push_back(dir + "/" + entry.second);
    // The find above proved that the key exists, so operator[] inserts nothing here.
    if (top_color_vec) top_color_vec->push_back(dir + "/" + top_color_map[idx]);
    if (bot_color_vec) bot_color_vec->push_back(dir + "/" + bot_color_map[idx]);
  }
}

StrVec GetFnamesInDir(const std::string& dir_path) {
  StrVec fnames;
  DIR* dir = opendir(dir_path.c_str());
  CHECK_COND_MSG(dir, "cannot open directory %s", dir_path.c_str());
  while (const dirent* entry = readdir(dir)) fnames.push_back(entry->d_name);
  // The names were copied into strings in the loop, because the entries readdir returns do not
  // outlive closedir.
  const int ret = closedir(dir);
  CHECK_COND_MSG(-1 != ret, "cannot close directory %s", dir_path.c_str());
  return fnames;
}

std::string GetFnamePrefix(const std::string& pattern) {
  const size_t pos = pattern.find('%');
  CHECK_COND_MSG(std::string::npos != pos, "file-name pattern without a number: %s", pattern.c_str());
  return pattern.substr(0, pos);
}

int GetIdxFromFname(const std::string& fname, const std::string& prefix, const std::string& ext) {
  const size_t end_pos = fname.find(ext);
  CHECK_COND_MSG(std::string::npos != end_pos, "file name %s does not hold %s", fname.c_str(),
                 ext.c_str());
  // substr throws std::out_of_range when the prefix is longer than the name.
  const size_t begin = prefix.size();
  // For "depth_00042.png" the prefix is 6 long and ".png" starts at 11, so 5 characters, "00042",
  // are taken. An extension found before the prefix ends gives an empty text.
  const std::string number =
      fname.substr(begin, end_pos >= begin ? end_pos - begin : 0);
  // Base 10 keeps leading zeros from meaning octal; text without a leading number gives 0.
  return static_cast<int>(strtol(number.c_str(), nullptr, 10));
}

}  // namespace Toolbox
