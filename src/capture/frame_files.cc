/*
 * Reads and writes one numbered depth and colour pair, with names built from the configured
 * formats. The reader decodes into local images and assigns the outputs only after both files have
 * loaded, so a failure halfway never leaves the caller with images of two different frames. The
 * writer joins file-name formats to the dir it is given, so it can write outside the configured
 * capture directory.
 */
#include "capture/frame_files.h"

#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "util/config.h"
#include "util/image_file.h"
#include "util/utility.h"

namespace Toolbox {

std::string ReadCapturePair(int index, cv::Mat* depth, cv::Mat* color) {
  const std::string depth_path = Utility::AddToStr(Config()->top_depth_fpath_fmt.c_str(), index);
  printf("Opening: %s\n", depth_path.c_str());
  fflush(stdout);
  // IMREAD_ANYDEPTH keeps 16-bit samples; without it OpenCV would reduce the depths to 8 bits.
  cv::Mat depth_read = ReadFrameImage(depth_path, cv::IMREAD_ANYDEPTH);
  if (depth_read.empty()) return depth_path;
  // An 8-bit or 320 x 240 file decodes without trouble but ends the program here, while a missing
  // file is an ordinary return.
  CHECK_COND_MSG(depth_read.type() == CV_16UC1 && depth_read.rows == kFrameRows &&
                     depth_read.cols == kFrameCols,
                 "depth file %s is %s of %d x %d, expected 16-bit single-channel 640 x 480",
                 depth_path.c_str(), Utility::GetMatType(depth_read).c_str(), depth_read.cols,
                 depth_read.rows);

  const std::string color_path = Utility::AddToStr(Config()->top_color_fpath_fmt.c_str(), index);
  printf("Opening: %s\n\n", color_path.c_str());
  fflush(stdout);
  cv::Mat color_read = ReadFrameImage(color_path, cv::IMREAD_COLOR);
  if (color_read.empty()) return color_path;

  *depth = depth_read;
  *color = color_read;
  return std::string();
}

void WriteCapturePair(const std::string& dir, int index, const cv::Mat* depth, const cv::Mat* color) {
  Utility::MakeDir(dir);
  const std::string depth_path =
      dir + "/" + Utility::AddToStr(Config()->top_depth_fname_fmt.c_str(), index);
  const std::string color_path =
      dir + "/" + Utility::AddToStr(Config()->top_color_fname_fmt.c_str(), index);
  if (color != nullptr && !color->empty()) {
    printf("Writing: %s\n", color_path.c_str());
    cv::imwrite(color_path, *color);
  }
  if (depth != nullptr && !depth->empty()) {
    printf("Writing: %s\n", depth_path.c_str());
    cv::imwrite(depth_path, *depth);
  }
  fflush(stdout);
}

}  // namespace Toolbox
