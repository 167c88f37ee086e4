// Listing of a capture directory: the numbered depth and colour image files of
// a recording, paired by their frame number. Used by tools that walk a whole
// recording; the live program reads its frames by number instead.
#ifndef MOUSE_POSE_CAPTURE_CAPTURE_LISTING_H_
#define MOUSE_POSE_CAPTURE_CAPTURE_LISTING_H_

#include <string>

#include "util/utility.h"

namespace Toolbox {

// Fills each given list (null lists are skipped; given ones must be empty) with
// the full paths of the capture directory's top-depth, top-colour and
// bottom-colour files, paired by number and sorted by it. The depth series
// drives the lists: every depth number must have both colour partners. A file
// belongs to a series when its name begins with the series' fixed beginning.
void GetCaptureFpaths(StrVec* top_depth_vec, StrVec* top_color_vec, StrVec* bot_color_vec);

// Every entry name of dir in the order the directory yields them, "." and ".."
// included.
StrVec GetFnamesInDir(const std::string& dir);

// The fixed beginning of a printf file-name pattern: the text before its
// first '%'.
std::string GetFnamePrefix(const std::string& pattern);

// The frame number in fname: the decimal text from length(prefix) up to the
// first occurrence of ext.
int GetIdxFromFname(const std::string& fname, const std::string& prefix, const std::string& ext);

}  // namespace Toolbox

#endif  // MOUSE_POSE_CAPTURE_CAPTURE_LISTING_H_
