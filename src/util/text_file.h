// Writing a text file whole or not at all: the text goes to path + ".part",
// which is renamed to path once written; on a failure the part is removed
// and *error names the file, so no reader ever sees half a file.
#ifndef MOUSE_POSE_UTIL_TEXT_FILE_H_
#define MOUSE_POSE_UTIL_TEXT_FILE_H_

#include <string>

namespace Utility {

bool WriteFileWhole(const std::string& path, const std::string& text, std::string* error);

}  // namespace Utility

#endif  // MOUSE_POSE_UTIL_TEXT_FILE_H_
