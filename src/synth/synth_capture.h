// Writes a synthetic capture: a directory the live program reads like a
// recording (numbered depth and colour PNGs named by the configuration's
// top_depth / top_color patterns), first the empty cage, then a mouse moving
// about, plus the ground truth described in synth/ground_truth.h. Everything
// follows from the seed.
#ifndef MOUSE_POSE_SYNTH_SYNTH_CAPTURE_H_
#define MOUSE_POSE_SYNTH_SYNTH_CAPTURE_H_

#include <cstdint>
#include <string>

#include "synth/mouse_model.h"
#include "synth/sensor_model.h"

namespace synth {

struct SynthCaptureOptions {
  std::string out_dir;        // created if missing
  int empty_frames = 100;     // the live program learns the background from frames 0..98
  int mouse_frames = 300;
  int still_frames = 0;       // the mouse's first frames that hold its first pose (a mouse sitting still)
  uint64_t seed = 1;
  double floor_depth = 820;   // mm below the camera
  float scale_min = 0.9f;     // the mouse's body size is drawn from [scale_min, scale_max]
  float scale_max = 1.1f;
  TailStyle tail = TailStyle::kVisible;
  bool vary_build = false;    // the animal's proportions drawn from the seed (see SampleBodyShape)
  bool front_heavy = false;   // the build then made heavy in front (see MakeFrontHeavy)
  SensorVariant sensor = SensorVariant::kStructured;
  bool verbose = true;        // progress on standard output
};

struct SynthCaptureReport {
  int frames = 0;
  float scale = 0;
  BodyShape body;
  double render_ms_per_frame = 0;  // rendering and sensor model
  double total_ms_per_frame = 0;   // including the PNG files
};

// Writes the capture; needs the configuration read (file-name patterns, camera
// clip planes, joint_to_ogre). Bad options and unwritable files are checked
// conditions.
SynthCaptureReport WriteSynthCapture(const SynthCaptureOptions& options);

}  // namespace synth

#endif  // MOUSE_POSE_SYNTH_SYNTH_CAPTURE_H_
