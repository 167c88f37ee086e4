// `mouse_pose record`: a recording session from an OpenNI2 camera (the live
// program's camera code, camera/openni_camera.h) into a capture folder in the
// live program's naming (the configured depth and colour patterns) with
// timestamps.csv and recording.json, or into an .oni file through OpenNI2's
// own recorder. Frames are numbered by the camera's frame index from the
// first frame on, so a frame the camera (or a full disk queue) dropped leaves
// a gap in the numbering that tracking steps over.
//
// The session starts with the empty cage (announced on the terminal, long
// enough for tracking to learn the background) and then asks for the mouse.
// It ends after the given duration or frame count, on Ctrl-C (SIGINT or
// SIGTERM: the frames taken so far are written whole), or when the camera
// delivers nothing for stall_ms.
#ifndef MOUSE_POSE_RECORDING_RECORDER_H_
#define MOUSE_POSE_RECORDING_RECORDER_H_

#include <string>

#include "localization/localizer.h"
#include "recording/recording_info.h"

namespace Rec {

struct RecordOptions {
  std::string output_dir;   // a capture folder, or
  std::string oni_path;     // an .oni file written by OpenNI2's recorder
  double seconds = 0;       // stop after this long from the first frame (0: no limit)
  int frames = 0;           // stop after frame number frames - 1 (0: no limit)
  int empty_frames = kBackgroundLearnFrames + 1;  // the empty-cage phase: frames 0 .. empty_frames - 1
  int stall_ms = 10000;     // no frame for this long ends the recording
  bool progress_bar = false;  // one line redrawn in place (a terminal)
};

// Exit status of a recording ended by Ctrl-C before its duration or frame
// count (without either, Ctrl-C is the normal end: status 0).
constexpr int kInterruptedStatus = 130;

// Records one session. Returns the exit status: 0, kInterruptedStatus, or 1
// after an error (a camera that cannot be started, a write that failed, a
// stalled camera), printed on standard error.
int RunRecord(const RecordOptions& options);

}  // namespace Rec

#endif  // MOUSE_POSE_RECORDING_RECORDER_H_
