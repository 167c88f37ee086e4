// Snagger's disk frame source: a recorded capture directory read by frame
// number, and the recorder of the held frame pair.
#include <cstdio>
#include <cstdlib>

#include "apps/live/snagger.h"
#include "capture/frame_files.h"
#include "util/config.h"

void Snagger::InitDisk() {
  const std::string& path = Config()->capture_path;
  printf("Checking dir: %s ... %s", path.c_str(),
         Utility::IsDirExist(path) ? "exists\n" : "does not exist!\n");
  fflush(stdout);
}

void Snagger::ReadFromDisk() {
  cv::Mat depth, color;
  const std::string missing = Toolbox::ReadCapturePair(frame_count, &depth, &color);
  if (!missing.empty()) {
    // A recording that runs out is not an error.
    printf("End of recording: cannot read %s\n", missing.c_str());
    fflush(stdout);
    exit(0);
  }
  depth_image.reset(new cv::Mat(depth));
  color_image.reset(new cv::Mat(color));
}

void Snagger::WriteToDisk() {
  const std::string dir = Config()->gen_root_path + "/" + Config()->live_capture_name;
  Toolbox::WriteCapturePair(dir, write_index, depth_image.get(), color_image.get());
  ++write_index;
}
