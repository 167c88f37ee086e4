// The files of the small models beside the trees (the height model, the curl
// model): named matrices in OpenCV's FileStorage (YAML). Saving writes beside
// the file and moves it into place, so that a failed write leaves no half
// file; both stop with a message naming the model and the path when the file
// cannot be written or read.
#ifndef MOUSE_POSE_ESTIMATION_MODEL_FILE_H_
#define MOUSE_POSE_ESTIMATION_MODEL_FILE_H_

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace ModelFile {

// what names the model in messages ("height model").
void Save(const std::string& path, const char* what, const std::vector<std::pair<std::string, cv::Mat>>& matrices);
// The matrices of names, in their order; a name the file lacks reads as an empty matrix.
std::vector<cv::Mat> Load(const std::string& path, const char* what, const std::vector<std::string>& names);

}  // namespace ModelFile

#endif  // MOUSE_POSE_ESTIMATION_MODEL_FILE_H_
