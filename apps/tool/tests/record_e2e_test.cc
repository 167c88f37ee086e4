// End-to-end runs of `mouse_pose record` and `mouse_pose track` through the
// real OpenNI2 runtime and the project's replay camera: what is recorded from
// a replayed capture tracks like the capture itself, frames the camera drops
// or a stall leave gaps that tracking steps over with the right times, and
// Ctrl-C leaves every written frame whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenNI.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "apps/live/tests/live_fixture.h"
#include "recording/oni_source.h"
#include "tracking/joint_files_testutil.h"
#include "util/wait_budget.h"

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

constexpr double kTimeoutSec = 120;  // only bounds a run that has already failed

// Polls `done` until it holds or kTimeoutSec has passed (the checks after it
// then fail and say what is missing).
void WaitUntil(const std::function<bool()>& done) {
  for (testing_util::WaitBudget budget(kTimeoutSec); !done() && budget.Left();) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// mouse_pose started in a directory with extra environment variables, its
// output kept in files.
class Tool {
 public:
  Tool(const std::string& run_dir, const std::vector<std::string>& args, const Env& env) : out_(run_dir + "/out.txt") {
    pid_ = fork();
    if (pid_ != 0) return;
    if (chdir(run_dir.c_str()) != 0) _exit(127);
    const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(MP_TOOL_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MP_TOOL_EXE, argv.data());
    _exit(127);
  }
  ~Tool() {
    if (status_ == kRunning) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Signal(int number) { kill(pid_, number); }
  // The exit status, or -1 after the timeout (the process is then killed).
  int Wait() {
    for (testing_util::WaitBudget budget(kTimeoutSec); status_ == kRunning && budget.Left();) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_ == kRunning ? -1 : status_;
  }
  std::string Output() const { return ReadText(out_); }

 private:
  static constexpr int kRunning = -2;
  std::string out_;
  pid_t pid_ = -1;
  int status_ = kRunning;
};

// Runs mouse_pose to its end; the output on failure.
int RunTool(const std::string& run_dir, const std::vector<std::string>& args, const Env& env, std::string* output) {
  Tool tool(run_dir, args, env);
  const int status = tool.Wait();
  *output = tool.Output();
  return status;
}

nlohmann::json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// joints.csv rows by frame number, without time_s (the last column).
std::map<int, std::vector<std::string>> JointRows(const std::string& out_dir) {
  std::map<int, std::vector<std::string>> rows;
  auto csv = testing_util::ReadCsv(out_dir + "/joints.csv");
  for (size_t i = 3; i < csv.size(); ++i) {
    std::vector<std::string> row = csv[i];
    row.pop_back();
    rows[std::stoi(row[0])] = row;
  }
  return rows;
}

// time_s of each row by frame number.
std::map<int, double> RowTimes(const std::string& out_dir) {
  std::map<int, double> times;
  auto csv = testing_util::ReadCsv(out_dir + "/joints.csv");
  for (size_t i = 3; i < csv.size(); ++i) times[std::stoi(csv[i][0])] = std::stod(csv[i].back());
  return times;
}

// The depth timestamps of an .oni as OpenNI2's own player serves them, every
// frame in order.
std::vector<uint64_t> OniDepthStamps(const std::string& path) {
  std::vector<uint64_t> stamps;
  openni::Device device;
  if (openni::OpenNI::initialize() != openni::STATUS_OK || device.open(path.c_str()) != openni::STATUS_OK) {
    ADD_FAILURE() << path << ": " << openni::OpenNI::getExtendedError();
    return stamps;
  }
  device.getPlaybackControl()->setSpeed(-1);
  device.getPlaybackControl()->setRepeatEnabled(false);
  openni::VideoStream depth;
  if (depth.create(device, openni::SENSOR_DEPTH) == openni::STATUS_OK && depth.start() == openni::STATUS_OK) {
    openni::VideoStream* streams[] = {&depth};
    int ready = -1;
    openni::VideoFrameRef frame;
    while (openni::OpenNI::waitForAnyStream(streams, 1, &ready, 2000) == openni::STATUS_OK &&
           depth.readFrame(&frame) == openni::STATUS_OK) {
      stamps.push_back(frame.getTimestamp());
    }
  }
  // Played to its end, the system's file player must be closed before its
  // stream is destroyed: the other way round, its reading thread crashed in
  // about one close of 200 (3 of 5 runs of 300 plays in one process; none of
  // 1,500 this way). Tracking's reader (Playback in oni_source.cc) does the same.
  device.close();
  depth.destroy();
  return stamps;
}

// The .oni read through tracking's reader, depth and colour, then once more
// after Restart (which tracking calls after learning the background): the same
// frames. Before Restart, colour is read ahead of depth, so the reader holds
// depth frames of the first playback when it starts the second.
void ExpectPlaysAgainTheSame(const std::string& oni) {
  std::string error;
  std::unique_ptr<Tracking::FrameSource> source = Rec::OpenOniSource(oni, &error);
  ASSERT_TRUE(source) << error;
  constexpr int kFrames = 12;
  std::vector<cv::Mat> depths(kFrames), colors(kFrames);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      cv::Mat ahead;  // colour of a later frame: the depth frames before it are held
      ASSERT_TRUE(source->ReadColor(kFrames + 5, &ahead, &error)) << error;
      ASSERT_TRUE(source->Restart(&error)) << error;
    }
    for (int i = 0; i < kFrames; ++i) {
      cv::Mat depth, color;
      ASSERT_TRUE(source->ReadColor(i, &color, &error)) << error;
      ASSERT_TRUE(source->ReadDepth(i, &depth, &error)) << error;
      if (pass == 0) {
        depths[i] = depth;
        colors[i] = color;
        continue;
      }
      EXPECT_EQ(0, cv::norm(depths[i], depth, cv::NORM_INF)) << "depth frame " << i;
      EXPECT_EQ(0, cv::norm(colors[i], color, cv::NORM_INF)) << "colour frame " << i;
    }
  }
}

// Two joints.csv rows alike but for their frame column.
bool SameJoints(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.size() == b.size() && std::equal(a.begin() + 1, a.end(), b.begin() + 1);
}

// What `FILE.oni.json` says of the recording is what the file holds: its frame
// count, and its last frame number as tracking numbers frames (by time at the
// stream's rate).
void ExpectInfoMatchesOni(const std::string& oni, int fps) {
  const nlohmann::json info = ReadJson(oni + ".json");
  const std::vector<uint64_t> stamps = OniDepthStamps(oni);
  ASSERT_FALSE(stamps.empty()) << oni;
  EXPECT_EQ(static_cast<int>(stamps.size()), info["frames_written"]) << oni;
  const double last_frame = (stamps.back() - stamps.front()) * 1e-6 * fps;
  EXPECT_NEAR(info["last_frame"].get<int>(), last_frame, 0.1) << oni;
  EXPECT_EQ(info["last_frame"].get<int>() + 1, info["frames_written"].get<int>() + info["frames_dropped"].get<int>());
}

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_testing::FixtureOptions options;
    options.frame_num = 130;
    options.write_background = true;
    fx_ = live_testing::MakeFixture(options);
  }
  // The replay camera serving the fixture's capture at `fps`, holding its
  // last frame at the end.
  Env Camera(int fps) const {
    return {{"MP_REPLAY_DIR", fx_.capture_dir}, {"MP_REPLAY_FPS", std::to_string(fps)}, {"MP_REPLAY_AT_END", "hold"}};
  }
  std::string Track(const std::string& recording, const std::string& name, bool stored_background = false,
                    const std::vector<std::string>& extra = {}) {
    std::string output;
    const std::string out_dir = fx_.root + "/" + name;
    // The replayed capture starts with the empty cage, as the recording does.
    std::vector<std::string> args = {"track", recording, "-o", out_dir, "--threads", "2", "--empty-start"};
    if (stored_background) args.insert(args.end(), {"--background", fx_.run_dir + "/bkg.png"});
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(0, RunTool(fx_.run_dir, args, {}, &output)) << output;
    return out_dir;
  }
  live_testing::Fixture fx_;
};

// A folder and an .oni recorded from the replayed capture track to the
// capture's own joints, frame for frame, with the camera's time.
TEST_F(RecordTest, RecordingsTrackLikeTheCaptureTheyRecorded) {
  const std::map<int, std::vector<std::string>> reference = JointRows(Track(fx_.capture_dir, "reference"));
  ASSERT_EQ(30u, reference.size());
  const int fps = 15;
  const std::string folder = fx_.root + "/rec";
  const std::string oni = fx_.root + "/rec.oni";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"record", folder, "--frames", "130"}, {"record", "--oni", oni, "--frames", "130"}}) {
    std::string output;
    ASSERT_EQ(0, RunTool(fx_.run_dir, args, Camera(fps), &output)) << output;
    EXPECT_NE(std::string::npos, output.find("Remove the mouse")) << output;
    EXPECT_NE(std::string::npos, output.find("put the mouse in now")) << output;
    EXPECT_NE(std::string::npos, output.find("MB/s to disk")) << output;
  }
  // The .oni's description counts what the file holds. Its frames are
  // numbered from its own first one (OpenNI's recorder keeps no camera frame
  // index), and that recorder's first and last frames are not exactly
  // record's: it can miss the camera's first frame although it starts before
  // the streams do, and take one more after record has read its last (seen
  // in 2 of 5 clean-clone runs one day: the file held the capture's frames 1
  // to 129 as 0 to 128, or 1 to 130 as 0 to 129). So the file is one of the
  // capture's runs of 129 to 131 frames from frame 0 or 1.
  ExpectInfoMatchesOni(oni, fps);
  const int oni_last = ReadJson(oni + ".json")["last_frame"].get<int>();
  EXPECT_TRUE(oni_last >= 128 && oni_last <= 130) << oni_last;
  const nlohmann::json info = ReadJson(folder + "/recording.json");
  EXPECT_EQ("complete", info["status"]);
  EXPECT_EQ("DEPTH_1_MM", info["depth"]["pixel_format"]);
  EXPECT_EQ(640, info["depth"]["width"]);
  EXPECT_EQ(fps, info["depth"]["fps"]);
  EXPECT_EQ(129, info["last_frame"]);
  EXPECT_EQ(130, info["frames_written"].get<int>() + info["frames_dropped"].get<int>());

  for (const std::string& recording : {folder, oni}) {
    const std::string out_dir = Track(recording, fs::path(recording).filename().string() + "_out");
    const std::map<int, std::vector<std::string>> rows = JointRows(out_dir);
    const std::map<int, double> times = RowTimes(out_dir);
    // A loaded machine may drop a frame or two; what is there is the same.
    EXPECT_GE(rows.size(), 25u) << recording;
    // How many frames late the recording starts, from its first row: 0 or 1.
    // The folder is numbered from the first frame record reads, by the
    // camera's frame index from there; on a loaded machine that can be the
    // camera's second frame, the first gone (or skipped by a camera behind
    // its time) before record's first read: seen once under the sanitizers,
    // every row one frame on. The .oni's recorder can miss it likewise (above).
    ASSERT_FALSE(rows.empty()) << recording;
    const auto& [first, first_row] = *rows.begin();
    const bool on_time = reference.count(first) && SameJoints(reference.at(first), first_row);
    const int late = on_time ? 0 : 1;
    for (const auto& [frame, row] : rows) {
      // Past the capture's end the replay camera holds its last frame.
      const int captured = std::min(frame + late, reference.rbegin()->first);
      ASSERT_TRUE(reference.count(captured)) << recording << " frame " << frame;
      std::vector<std::string> expected = reference.at(captured);
      expected[0] = std::to_string(frame);  // the frame column
      EXPECT_EQ(expected, row) << recording << " frame " << frame;
      EXPECT_NEAR(frame / double(fps), times.at(frame), 1e-5) << recording << " frame " << frame;
    }
    const nlohmann::json summary = ReadJson(out_dir + "/summary.json");
    EXPECT_EQ(recording == oni ? "oni" : "timestamps.csv", summary["time"]["source"]);
  }
  ExpectPlaysAgainTheSame(oni);
}

// What the camera does to a recording: it stalls for a while, loses frames
// on its link, or serves faster than anyone reads. Frames not delivered are
// gaps in the numbering, counted in recording.json and stepped over by
// tracking with their times. Whether a reader falls behind the fast camera
// depends on the machine, so that case checks only that the tally adds up
// (and its recording keeps too few empty-cage frames to learn from, so it is
// tracked with the stored background).
TEST_F(RecordTest, StallsAndDroppedFramesLeaveGapsWithTheirTimes) {
  struct Case {
    const char* name;
    Env camera;
    int frames;
    const char* says;  // on the terminal
    int min_dropped;
    bool stored_background;
  } cases[] = {
      {"stall", {{"MP_REPLAY_STALL", "depth"}, {"MP_REPLAY_STALL_AFTER", "105"}, {"MP_REPLAY_STALL_MS", "2500"}},
       200, "Warning: no depth frame for 2000 ms", 40, false},
      // Every 10th of 200 numbers is lost; the last number may be one of them.
      {"lossy camera", {{"MP_REPLAY_FPS", "60"}, {"MP_REPLAY_DROP_EVERY", "10"}}, 200, "MB/s to disk", 19, false},
      {"fast camera", {{"MP_REPLAY_FPS", "400"}}, 400, "MB/s to disk", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = Camera(30);
    for (const auto& [name, value] : c.camera) env[name] = value;
    const std::string folder = fx_.root + "/rec_" + std::to_string(&c - cases);
    std::string output;
    ASSERT_EQ(0, RunTool(fx_.run_dir, {"record", folder, "--frames", std::to_string(c.frames)}, env, &output)) << output;
    EXPECT_NE(std::string::npos, output.find(c.says)) << output;
    const nlohmann::json info = ReadJson(folder + "/recording.json");
    const int dropped = info["frames_dropped"];
    EXPECT_GE(dropped, c.min_dropped);
    const int last = info["last_frame"];
    EXPECT_LE(last, c.frames - 1);
    EXPECT_EQ(last + 1, info["frames_written"].get<int>() + dropped);

    const std::string out_dir = Track(folder, "out_" + std::to_string(&c - cases), c.stored_background);
    const nlohmann::json summary = ReadJson(out_dir + "/summary.json");
    int missing = 0;
    for (const auto& gap : summary["gaps"]) missing += gap["frames"].get<int>();
    EXPECT_EQ(summary["frames_missing"], missing);
    EXPECT_EQ(last + 1 - summary["frames_in_recording"].get<int>(), missing);
    const int fps = std::stoi(env["MP_REPLAY_FPS"]);
    for (const auto& [frame, time] : RowTimes(out_dir)) EXPECT_NEAR(frame / double(fps), time, 1e-5) << frame;
  }
}

// Ctrl-C ends a recording with every frame in the folder whole and listed.
TEST_F(RecordTest, CtrlCLeavesEveryWrittenFrameUsable) {
  const std::string folder = fx_.root + "/rec";
  Tool tool(fx_.run_dir, {"record", folder}, Camera(30));
  WaitUntil([&] {
    return std::count(std::istreambuf_iterator<char>(std::ifstream(folder + "/timestamps.csv").rdbuf()), {}, '\n') >= 40;
  });
  tool.Signal(SIGINT);
  ASSERT_EQ(0, tool.Wait()) << tool.Output();  // no length given: Ctrl-C is the normal end
  EXPECT_NE(std::string::npos, tool.Output().find("(stopped by Ctrl-C)")) << tool.Output();
  const nlohmann::json info = ReadJson(folder + "/recording.json");
  EXPECT_EQ("interrupted", info["status"]);

  std::set<std::string> listed;
  auto rows = testing_util::ReadCsv(folder + "/timestamps.csv");
  for (size_t i = 1; i < rows.size(); ++i) listed.insert(rows[i][0]);
  int depth_files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE('.', name[0]) << "a temporary file is left: " << name;
    if (name.rfind("depth_", 0) != 0) continue;
    ++depth_files;
    EXPECT_TRUE(listed.count(std::to_string(std::stoi(name.substr(6))))) << name;
    const cv::Mat depth = cv::imread(entry.path().string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(CV_16UC1, depth.type()) << name;
    EXPECT_EQ(cv::Size(640, 480), depth.size()) << name;
  }
  EXPECT_GE(depth_files, 40);
  EXPECT_EQ(static_cast<size_t>(depth_files), listed.size());
  EXPECT_EQ(depth_files, info["frames_written"]);
}

// Ctrl-C ends an .oni recording with a file OpenNI2 plays to its end, whose
// description counts its frames, and which tracks.
TEST_F(RecordTest, CtrlCLeavesAPlayableOniItsInfoCounts) {
  const std::string oni = fx_.root + "/rec.oni";
  Tool tool(fx_.run_dir, {"record", "--oni", oni}, Camera(30));
  // Said once frame 100 has come: the empty cage is in the file.
  WaitUntil([&] { return tool.Output().find("put the mouse in now") != std::string::npos; });
  tool.Signal(SIGINT);
  ASSERT_EQ(0, tool.Wait()) << tool.Output();  // no length given: Ctrl-C is the normal end
  EXPECT_NE(std::string::npos, tool.Output().find("(stopped by Ctrl-C)")) << tool.Output();
  const nlohmann::json info = ReadJson(oni + ".json");
  EXPECT_EQ("interrupted", info["status"]);
  EXPECT_GE(info["frames_written"].get<int>(), 50);
  ExpectInfoMatchesOni(oni, 30);

  // With the review video, whose colour frames come from the same playback.
  const std::string out_dir = Track(oni, "oni_out", false, {"--video"});
  EXPECT_TRUE(fs::exists(out_dir + "/overlay.mp4") || fs::exists(out_dir + "/overlay.avi"));
  const nlohmann::json summary = ReadJson(out_dir + "/summary.json");
  EXPECT_EQ("ok", summary["status"]);
  EXPECT_EQ(info["frames_written"], summary["frames_in_recording"]);
  EXPECT_EQ(info["frames_dropped"], summary["frames_missing"]);
}

// A camera that stops for good ends the recording with an error after the
// stall timeout; what was written stays usable. No camera at all is named.
TEST_F(RecordTest, CameraFailuresEndWithAMessage) {
  const struct {
    const char* name;
    Env camera;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"stalled for good", {{"MP_REPLAY_STALL", "depth"}, {"MP_REPLAY_STALL_AFTER", "10"}},
       {"--stall-timeout", "800"}, "Error: camera: no depth frame for 1 s; the recording ends"},
      {"no camera", {{"MP_REPLAY_DIR", ""}}, {}, "Error: camera: Error! Could not open camera device!"},
      {"no depth sensor", {{"MP_REPLAY_FAULTS", "no_depth_sensor"}}, {}, "Error: camera: The camera has no depth sensor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = Camera(30);
    for (const auto& [name, value] : c.camera) env[name] = value;
    const std::string folder = fx_.root + "/rec_" + std::to_string(&c - cases);
    std::vector<std::string> args = {"record", folder};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string output;
    EXPECT_EQ(1, RunTool(fx_.run_dir, args, env, &output));
    EXPECT_NE(std::string::npos, output.find(c.says)) << output;
  }
  const nlohmann::json info = ReadJson(fx_.root + "/rec_0/recording.json");
  EXPECT_EQ("failed", info["status"]);
  // The stream stopped after 10 frames (a loaded machine may have skipped some
  // of its slots: numbers follow the camera's frame index).
  const int written = info["frames_written"];
  EXPECT_GE(written, 1);
  EXPECT_LE(written, 10);
  EXPECT_EQ(info["last_frame"].get<int>() + 1, written + info["frames_dropped"].get<int>());
  EXPECT_EQ(written, static_cast<int>(testing_util::ReadCsv(fx_.root + "/rec_0/timestamps.csv").size()) - 1);
}

}  // namespace
