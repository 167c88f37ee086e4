#include "synth/synth_capture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "synth/ground_truth.h"
#include "synth/motion.h"
#include "synth/synth_scene.h"
#include "toolbox/data_files.h"
#include "util/check.h"
#include "util/config.h"
#include "util/utility.h"

namespace synth {
namespace {

// The sensor's noise and the mouse's motion come from separate streams, so a
// change in one never shifts the other.
constexpr uint64_t kSensorStream = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kBodyStream = 0xb0d1e5b0d1e5ULL;

void WriteImage(const std::string& path, const cv::Mat& image) {
  bool ok = false;
  try {
    ok = cv::imwrite(path, image);
  } catch (const cv::Exception&) {
    ok = false;
  }
  CHECK_COND_MSG(ok, "cannot write image %s", path.c_str());
}

// The text of a file-name pattern before its number.
std::string FixedStart(const std::string& pattern) { return pattern.substr(0, pattern.find('%')); }

bool IsFrameFile(const std::string& name, const Config_& config) {
  auto matches = [&name](const std::string& prefix, const std::string& ext) {
    const std::string start = FixedStart(prefix);
    return name.size() > start.size() + ext.size() && name.compare(0, start.size(), start) == 0 &&
           name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
  };
  return matches(config.top_depth_prefix, config.top_depth_ext) ||
         matches(config.top_color_prefix, config.top_color_ext);
}

// A new capture replaces an older synthetic one in the same directory, so no
// frame of a longer earlier run is left behind to be read with the new ground
// truth. A directory holding frames of a recording that is not synthetic is
// never touched.
void ClearOldCapture(const std::string& dir, const Config_& config) {
  std::vector<std::string> frames;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (IsFrameFile(name, config)) frames.push_back(entry.path().string());
  }
  CHECK_COND_MSG(!error, "cannot list %s: %s", dir.c_str(), error.message().c_str());
  if (frames.empty()) return;
  CHECK_COND_MSG(IsSyntheticCapture(dir), "%s holds a recording that is not synthetic; choose another directory",
                 dir.c_str());
  // Without the old joints, a run that stops half way leaves no capture that
  // reads as complete; the metadata stays so that the next run may clear it.
  frames.push_back(dir + "/" + kJointPosFname);
  for (const std::string& path : frames) {
    std::filesystem::remove(path, error);
    CHECK_COND_MSG(!error, "cannot remove %s: %s", path.c_str(), error.message().c_str());
  }
}

// synth.json: what the recording shows and how it was made.
void WriteMetadata(const SynthCaptureOptions& options, const SynthCaptureReport& report) {
  const Config_* config = Config();
  nlohmann::json meta;

  meta["seed"] = options.seed;
  meta["frame_count"] = report.frames;
  meta["empty_frames"] = options.empty_frames;
  meta["first_mouse_frame"] = options.empty_frames;
  meta["still_frames"] = options.still_frames;
  meta["floor_depth"] = options.floor_depth;
  meta["scale"] = report.scale;
  meta["scale_range"] = {options.scale_min, options.scale_max};
  const BodyShape& b = report.body;
  const char* tails[] = {"visible", "thin", "none"};
  meta["body"] = {{"length", b.length}, {"thorax", b.thorax}, {"abdomen", b.abdomen}, {"rump", b.rump},
                  {"head", b.head}, {"snout", b.snout}, {"fur_mm", b.fur},
                  {"tail", tails[static_cast<int>(b.tail)]}, {"thin_tail_radius_mm", b.thin_tail_radius},
                  {"tail_gaps", b.tail_gaps}};
  const char* sensors[] = {"structured", "noisy", "clean", "tof"};
  meta["sensor"] = sensors[static_cast<int>(options.sensor)];
  meta["camera"] = {{"fx", kTopCamera.fx}, {"fy", kTopCamera.fy}, {"cx", kTopCamera.cx}, {"cy", kTopCamera.cy},
                    {"width", kTopCamera.width}, {"height", kTopCamera.height}};
  meta["joint_frame"] = "camera: X right, Y down, Z depth, mm";
  meta["depth_pattern"] = config->top_depth_fname_fmt;
  meta["color_pattern"] = config->top_color_fname_fmt;
  const std::string meta_path = options.out_dir + "/" + kMetaFname;
  std::ofstream out(meta_path);
  out << meta.dump(2) << "\n";
  out.close();
  CHECK_COND_MSG(out.good(), "cannot write %s", meta_path.c_str());

}

// Beside the images: the joints, the camera's matrices, the limb lengths and
// synth.json.
void WriteGroundTruthFiles(const SynthCaptureOptions& options, const SynthCaptureReport& report,
                           const std::vector<Posture>& postures) {
  const Config_* config = Config();
  Toolbox::WriteJointPosFile(postures, options.out_dir + "/" + kJointPosFname);
  Toolbox::WriteMatrix(TopViewMatrix(), options.out_dir + "/" + kViewMatrixFname);
  Toolbox::WriteMatrix(TopProjMatrix(kTopCamera, config->camera_near, config->camera_far),
                  options.out_dir + "/" + kProjMatrixFname);
  MouseModel model;
  MousePose rest;
  rest.scale = report.scale;
  rest.body = report.body;
  model.SetPose(rest, options.floor_depth);
  LimbLengths lengths;
  model.GetLimbLengths(lengths);
  WriteLimbLengths(lengths, options.out_dir + "/" + kLimbLengthFname);

  WriteMetadata(options, report);
}

// behaviour.csv: the state behaviour measures are scored against, a row per frame.
void WriteBehaviour(const SynthCaptureOptions& options, const std::string& rows) {
  const std::string path = options.out_dir + "/" + kBehaviourFname;
  std::ofstream out(path);
  out << "frame,mouse,rear,rearing\n" << rows;
  out.close();
  CHECK_COND_MSG(out.good(), "cannot write %s", path.c_str());
}

// Renders and writes every frame; returns the milliseconds spent rendering.
// behaviour gets a row of behaviour.csv per frame.
double RenderFrames(const SynthCaptureOptions& options, const SynthCaptureReport& report, cv::RNG* sensor_rng,
                    std::vector<Posture>* postures, std::string* behaviour) {
  const Config_* config = Config();
  SynthScene scene(options.floor_depth, SensorSettings::Preset(options.sensor));
  MotionGenerator motion(options.seed * 2 + 1, scene.cage(), report.scale, report.body);
  postures->reserve(report.frames);
  SynthFrame frame;
  Utility::Timer render_timer;
  double render_ms = 0;
  const int progress_step = std::max(1, report.frames / 10);
  MousePose last_pose;
  for (int f = 0; f < report.frames; ++f) {
    MousePose pose;
    const int k = f - options.empty_frames;  // the mouse's frame number
    // A mouse sitting still holds its first pose (the sensor's noise still varies).
    if (k >= 0) pose = k == 0 || k >= options.still_frames ? motion.Next() : last_pose;
    last_pose = pose;
    render_timer.Start();
    scene.Render(k >= 0 ? &pose : nullptr, sensor_rng, &frame);
    render_timer.Stop();
    render_ms += render_timer.GetMsec();
    postures->push_back(frame.joints);
    *behaviour += Utility::AddToStr("%d,%d,%.3f,%d\n", f, k >= 0 ? 1 : 0, k >= 0 ? pose.rear : 0.0f,
                                    k >= 0 && pose.rear >= kRearingAmount ? 1 : 0);
    WriteImage(options.out_dir + "/" + Utility::AddToStr(config->top_depth_fname_fmt.c_str(), f), frame.depth);
    WriteImage(options.out_dir + "/" + Utility::AddToStr(config->top_color_fname_fmt.c_str(), f), frame.color);
    if (options.verbose && ((f + 1) % progress_step == 0 || f + 1 == report.frames)) {
      printf("  frame %d/%d\n", f + 1, report.frames);
      fflush(stdout);
    }
  }
  return render_ms;
}

}  // namespace

SynthCaptureReport WriteSynthCapture(const SynthCaptureOptions& options) {
  CHECK_COND_MSG(!options.out_dir.empty(), "no output directory given");
  CHECK_COND_MSG(options.empty_frames >= 0 && options.mouse_frames >= 0 && options.still_frames >= 0,
                 "frame counts must not be negative (%d, %d, %d)", options.empty_frames, options.mouse_frames,
                 options.still_frames);
  CHECK_COND_MSG(options.floor_depth >= 300 && options.floor_depth <= 2000, "floor depth %.1f mm is out of 300..2000",
                 options.floor_depth);
  CHECK_COND_MSG(options.scale_min > 0 && options.scale_min <= options.scale_max && options.scale_max <= 3,
                 "body scale range %g..%g is not within 0..3", options.scale_min, options.scale_max);
  const Config_* config = Config();
  CHECK_COND_MSG(!config->top_depth_fname_fmt.empty() && !config->top_color_fname_fmt.empty(),
                 "capture file names not configured (configuration not read?)");
  Utility::MakeDir(options.out_dir);
  ClearOldCapture(options.out_dir, *config);

  SynthCaptureReport report;
  report.frames = options.empty_frames + options.mouse_frames;
  cv::RNG motion_seed_rng(options.seed);
  report.scale = options.scale_max > options.scale_min
                     ? motion_seed_rng.uniform(options.scale_min, options.scale_max)
                     : options.scale_min;
  cv::RNG sensor_rng(options.seed ^ kSensorStream);
  // The build comes from a stream of its own, so that the standard build
  // leaves the other draws as they were.
  cv::RNG body_rng(options.seed ^ kBodyStream);
  report.body = SampleBodyShape(&body_rng, options.tail, options.vary_build);
  if (options.front_heavy) MakeFrontHeavy(&report.body);

  Utility::Timer total_timer;
  total_timer.Start();
  if (options.verbose) {
    printf("Synthesising %d frames (%d empty) into %s, body scale %.3f, floor at %.0f mm\n", report.frames,
           options.empty_frames, options.out_dir.c_str(), report.scale, options.floor_depth);
    fflush(stdout);
  }
  std::vector<Posture> postures;
  std::string behaviour;
  const double render_ms = RenderFrames(options, report, &sensor_rng, &postures, &behaviour);
  WriteBehaviour(options, behaviour);
  total_timer.Stop();

  WriteGroundTruthFiles(options, report, postures);
  report.render_ms_per_frame = report.frames > 0 ? render_ms / report.frames : 0;
  report.total_ms_per_frame = report.frames > 0 ? total_timer.GetMsec() / report.frames : 0;
  if (options.verbose) {
    printf("Wrote %d frames: %.2f ms per frame to render, %.2f ms per frame with the files\n", report.frames,
           report.render_ms_per_frame, report.total_ms_per_frame);
    fflush(stdout);
  }
  return report;
}

}  // namespace synth
