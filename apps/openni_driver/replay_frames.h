// The recording side of the replay camera: how many frames a capture directory
// holds, which file a stream serves at a given moment, and the conversion of a
// file into the pixels of a frame (16-bit depth in the stream's unit, RGB colour).
#ifndef MOUSE_POSE_OPENNI_DRIVER_REPLAY_FRAMES_H_
#define MOUSE_POSE_OPENNI_DRIVER_REPLAY_FRAMES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "replay_settings.h"

namespace Replay {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The number of frames numbered 0, 1, 2, ... without a gap that have a depth
// file (and a colour file too when with_color).
int CountFrames(const Settings& settings, bool with_color);

// The file number served in frame slot tick (0, 1, ... since streaming began)
// of a recording of frame_count > 0 frames.
int FrameNumberAt(int64_t tick, int frame_count, AtEnd at_end);

// Reads a 640 x 480 16-bit depth PNG (millimetres) into the bytes of a depth frame
// in pixel_format: millimetres as they are for 1 mm and the shift formats,
// times 10 (saturated) for 100 um. False with *error naming the file otherwise.
bool LoadDepth(const std::string& path, int pixel_format, bool mirror,
               std::vector<uint8_t>* pixels, std::string* error);

// Reads a 640 x 480 colour PNG (BGR on disk) into the bytes of a colour frame in
// pixel_format: RGB888, or GRAY8 (one byte of grey per pixel).
bool LoadColor(const std::string& path, int pixel_format, bool mirror, std::vector<uint8_t>* pixels,
               std::string* error);

}  // namespace Replay

#endif  // MOUSE_POSE_OPENNI_DRIVER_REPLAY_FRAMES_H_
