// recording.json: what the recorder says of a capture folder it wrote (its
// status, camera, streams and frame counts). Tracking reads one fact back: the
// last frame number the camera delivered. Frames numbered after the last file
// (the disk queue was full at the end) leave no file behind, so only this
// file says they are missing.
#ifndef MOUSE_POSE_RECORDING_RECORDING_INFO_H_
#define MOUSE_POSE_RECORDING_RECORDING_INFO_H_

#include <string>

namespace Rec {

constexpr char kRecordingInfoFile[] = "recording.json";

// The "last_frame" of `dir`'s recording.json, or -1 when the folder has no
// such file or the file does not say (a recorder that saw no frame writes -1).
// False with *error naming the file when it cannot be read, is not JSON, or
// its last_frame is not a whole number of at least -1.
bool ReadLastFrame(const std::string& dir, int* last_frame, std::string* error);

}  // namespace Rec

#endif  // MOUSE_POSE_RECORDING_RECORDING_INFO_H_
