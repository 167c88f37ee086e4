// Tracking's reader of an OpenNI2 recording (.oni): the file is played
// through OpenNI2's playback device at its own pace (every frame, in order,
// as fast as it decodes), depth in mm and colour converted to BGR. Times come
// from the file's timestamps, read in a first pass over the depth stream, and
// frames are numbered by their time at the stream's frame rate, so frames the
// camera dropped while recording show as gaps. Colour is read only when asked
// for (the video), paired with depth by timestamp.
#ifndef MOUSE_POSE_RECORDING_ONI_SOURCE_H_
#define MOUSE_POSE_RECORDING_ONI_SOURCE_H_

#include <memory>
#include <string>

#include "tracking/frame_source.h"

namespace Rec {

// Null with *error naming the file when it cannot be played or has no
// 640 x 480 depth stream.
std::unique_ptr<Tracking::FrameSource> OpenOniSource(const std::string& path, std::string* error);

}  // namespace Rec

#endif  // MOUSE_POSE_RECORDING_ONI_SOURCE_H_
