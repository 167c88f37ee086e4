/*
 * Pulls one number out of a capture folder's JSON, keeping "nothing recorded" (true, with -1)
 * apart from "recorded but unusable" (false, with the reason).
 */
#include "recording/recording_info.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

namespace Rec {

bool ReadLastFrame(const std::string& dir, int* last_frame, std::string* error) {
  *last_frame = -1;
  const std::string path = dir + "/" + kRecordingInfoFile;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return true;
  std::ifstream in(path);
  const nlohmann::json info = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!in.is_open() || info.is_discarded() || !info.is_object()) {
    *error = path + ": cannot be read as JSON";
    return false;
  }
  const auto it = info.find("last_frame");
  if (it == info.end()) return true;
  // The bounds are tested in 64 bits before the cast, so 3000000000 is refused instead of being
  // narrowed; 12.0 parses as a float and is refused too.
  if (!it->is_number_integer() || it->get<int64_t>() < -1 ||
      it->get<int64_t>() > std::numeric_limits<int>::max()) {
    *error = path + ": last_frame is not a frame number";
    return false;
  }
  *last_frame = static_cast<int>(it->get<int64_t>());
  return true;
}

}  // namespace Rec
