// The cluster commands against a real Slurm: a one-node cluster of the
// test's own (slurm_cluster.h) runs the job array of `mouse_pose cluster
// submit` over three short recordings, a broken one and a long one. The test
// checks the outputs and `cluster status`, cancels the long one while it
// tracks, retries what is not done, compares the retried outputs with an
// uninterrupted run, and submits the finished study again to see that no
// recording is tracked twice.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "apps/tool/tests/slurm_cluster.h"
#include "cluster/cluster_testutil.h"
#include "cluster/process.h"
#include "cluster/slurm.h"
#include "cluster/study.h"
#include "tracking/blob_recording_testutil.h"
#include "tracking/joint_files_testutil.h"
#include "tracking/track_state.h"
#include "util/config.h"
#include "util/test_config.h"
#include "util/wait_budget.h"

namespace {

namespace fs = std::filesystem;
using Cluster::TaskState;

constexpr int kShortFrames = 130;
// Several seconds of tracking on one core: time to cancel it mid-recording
// (the retry and the reference run track all of it again).
constexpr int kLongFrames = testing_util::kSanitizerBuild ? 600 : 2500;
constexpr int kPhaseSeconds = 180;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A recording of kShortFrames frames, then the tracked part repeated (links)
// up to `frames`.
void WriteRecording(const std::string& dir, int frames) {
  testing_util::WriteBlobRecording(dir, std::min(frames, kShortFrames));
  for (int n = kShortFrames; n < frames; ++n) {
    const int source = 100 + (n - kShortFrames) % (kShortFrames - 100);
    for (const char* kind : {"depth", "color"}) {
      fs::create_symlink(Utility::AddToStr("%s/%s_%05d.png", dir.c_str(), kind, source),
                         Utility::AddToStr("%s/%s_%05d.png", dir.c_str(), kind, n));
    }
  }
}

class ClusterE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing_util::MakeTempDir();
    std::string error;
    ASSERT_TRUE(slurm_.Start(root_ + "/slurm", static_cast<int>(std::thread::hardware_concurrency()), &error))
        << "the one-node Slurm did not start: " << error;
    const std::string data = root_ + "/data";
    fs::create_directories(data);
    config_ = testing_util::WriteConfig(data, {{"data_path", data}, {"tree_num", "2"}});
    Config()->Read(config_);
    testing_util::WriteTinyForest();
    out_ = root_ + "/study";
  }

  void TearDown() override {
    slurm_.Stop();
    if (!HasFailure()) fs::remove_all(root_);  // kept for a look when something failed
  }

  // Runs mouse_pose with the test's configuration.
  Cluster::ProcessResult Tool(StrVec args) {
    args.insert(args.begin(), {MP_TOOL_EXE, "--config", config_});
    return Cluster::RunProcess(args);
  }

  std::vector<Cluster::TaskStatus> Status() {
    std::vector<Cluster::TaskStatus> statuses;
    std::string error;
    EXPECT_TRUE(Cluster::StudyStatus(out_, &statuses, &error)) << error;
    return statuses;
  }

  // Waits until `done` holds, at most kPhaseSeconds; false (and a failure
  // naming `what`) when it does not.
  bool WaitFor(const std::string& what, const std::function<bool()>& done) {
    for (testing_util::WaitBudget budget(kPhaseSeconds); budget.Left();) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ADD_FAILURE() << "waited " << kPhaseSeconds << " s for " << what << "; squeue says:\n"
                  << Cluster::RunProcess({"squeue", "--array"}).output;
    return false;
  }

  // Waits until no job of the study is queued and the latest study job has
  // written the table.
  bool WaitForStudy(const std::string& what) {
    return WaitFor(what, [&] {
      return Cluster::RunProcess({"squeue", "--noheader"}).output.empty() && fs::exists(Layout().status_csv);
    });
  }

  Cluster::StudyLayout Layout() const { return Cluster::StudyLayout(out_); }

  std::vector<Cluster::Submission> Submissions() {
    std::vector<Cluster::Submission> submissions;
    std::string error;
    EXPECT_TRUE(Cluster::ReadSubmissions(Layout().jobs, &submissions, &error)) << error;
    return submissions;
  }

  std::string root_, config_, out_;
  testing_util::SlurmCluster slurm_;
};

// One study from submission to resubmission, in the order a lab lives it: each
// step starts from the cluster state the step before left (a cancelled task is
// what the retry picks up, the retried output what the reference is held
// against), so the steps stay in one test rather than being split to fit a
// length; each is marked by its comment.
TEST_F(ClusterE2eTest, ArrayStatusCancelRetryAndResubmission) {
  const std::string rec = root_ + "/recordings";
  for (const char* name : {"a", "b", "c"}) WriteRecording(rec + "/" + name, kShortFrames);
  WriteRecording(rec + "/broken", kShortFrames);
  testing_util::WriteTextFile(rec + "/broken/depth_00110.png", "not a PNG");
  WriteRecording(rec + "/long", kLongFrames);
  const StrVec recordings = {rec + "/a", rec + "/b", rec + "/c", rec + "/broken", rec + "/long"};

  StrVec submit = {"cluster", "submit"};
  submit.insert(submit.end(), recordings.begin(), recordings.end());
  for (const char* arg : {"-o", out_.c_str(), "--cores", "1", "--time", "10"}) submit.push_back(arg);
  Cluster::ProcessResult submitted = Tool(submit);
  ASSERT_EQ(0, submitted.exit_status) << submitted.error << submitted.errors;
  EXPECT_NE(std::string::npos, submitted.output.find("Submitted job array")) << submitted.output;

  // The long recording is cancelled mid-recording: as soon as its first
  // tracked rows are saved for resuming (the saved rows go once it completes).
  const std::string long_rows = Tracking::TrackStateDir(out_ + "/long") + "/rows.bin";
  ASSERT_TRUE(WaitFor("the long recording to have tracked frames", [&] {
    std::error_code ec;
    return fs::file_size(long_rows, ec) > 0 && !ec;
  }));
  const long first_job = Submissions().at(0).array_job;
  Cluster::ProcessResult cancelled = Cluster::RunProcess({"scancel", std::to_string(first_job) + "_4"});
  ASSERT_EQ(0, cancelled.exit_status) << cancelled.error;
  ASSERT_TRUE(WaitForStudy("the array and the study job"));

  std::vector<Cluster::TaskStatus> s = Status();
  ASSERT_EQ(5u, s.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TaskState::kDone, s[i].state) << s[i].task.name << ": " << s[i].detail;
    const testing_util::JointsH5 h5 = testing_util::ReadJointsH5(s[i].task.output_dir + "/joints.h5");
    EXPECT_EQ(static_cast<size_t>(kShortFrames), h5.frame.size()) << s[i].task.name;  // tracked from frame 0
  }
  EXPECT_EQ(TaskState::kFailed, s[3].state);
  EXPECT_NE(std::string::npos, s[3].detail.find("depth_00110.png")) << s[3].detail;
  EXPECT_EQ(TaskState::kFailed, s[4].state) << s[4].detail;
  EXPECT_NE(std::string::npos, s[4].detail.find("CANCELLED")) << s[4].detail;
  const std::string long_summary = ReadText(s[4].task.output_dir + "/summary.json");
  EXPECT_EQ(std::string::npos, long_summary.find("\"status\": \"ok\"")) << "a cancelled task looks complete";

  // The command and the study job's table say the same.
  Cluster::ProcessResult status = Tool({"cluster", "status", out_});
  EXPECT_EQ(0, status.exit_status) << status.error;
  EXPECT_NE(std::string::npos, status.output.find("5 recording(s): 3 done, 2 failed")) << status.output;
  const std::string table = ReadText(Layout().status_csv);
  EXPECT_NE(std::string::npos, table.find(",long," + rec + "/long," + out_ + "/long,failed,")) << table;
  EXPECT_NE(std::string::npos, table.find(",a," + rec + "/a," + out_ + "/a,done,")) << table;

  // The retry submits the broken and the cancelled recording only.
  fs::remove(Layout().status_csv);
  Cluster::ProcessResult retried = Tool({"cluster", "submit", "--retry-failed", out_});
  ASSERT_EQ(0, retried.exit_status) << retried.error << retried.errors;
  EXPECT_NE(std::string::npos, retried.output.find("2 task(s)")) << retried.output;
  ASSERT_TRUE(WaitForStudy("the retry"));
  s = Status();
  EXPECT_EQ(TaskState::kDone, s[4].state) << s[4].detail;
  EXPECT_EQ(TaskState::kFailed, s[3].state) << s[3].detail;

  // The retried recording's results are those of one uninterrupted run.
  Cluster::ProcessResult reference = Tool({"track", rec + "/long", "-o", root_ + "/reference"});
  ASSERT_EQ(0, reference.exit_status) << reference.errors;
  EXPECT_EQ(ReadText(root_ + "/reference/joints.csv"), ReadText(out_ + "/long/joints.csv"));
  const testing_util::JointsH5 a = testing_util::ReadJointsH5(root_ + "/reference/joints.h5");
  const testing_util::JointsH5 b = testing_util::ReadJointsH5(out_ + "/long/joints.h5");
  ASSERT_EQ(static_cast<size_t>(kLongFrames), b.frame.size());
  EXPECT_EQ(a.frame, b.frame);
  EXPECT_EQ(a.turned_round, b.turned_round);
  ASSERT_EQ(a.position.size(), b.position.size());
  EXPECT_EQ(0, memcmp(a.position.data(), b.position.data(), a.position.size() * sizeof(float)));
  EXPECT_EQ(0, memcmp(a.likelihood.data(), b.likelihood.data(), a.likelihood.size() * sizeof(float)));

  // Submitting the finished study again tracks nothing: each done task says so.
  fs::remove(Layout().status_csv);
  const auto tracked_at = fs::last_write_time(out_ + "/a/joints.csv");
  Cluster::ProcessResult again = Tool(submit);
  ASSERT_EQ(0, again.exit_status) << again.error << again.errors;
  ASSERT_TRUE(WaitForStudy("the second submission"));
  const long third_job = Submissions().at(2).array_job;
  for (int i : {0, 1, 2, 4}) {
    EXPECT_NE(std::string::npos, ReadText(Layout().TaskLog(i, third_job)).find("nothing to do")) << "task " << i;
  }
  EXPECT_EQ(tracked_at, fs::last_write_time(out_ + "/a/joints.csv"));
  EXPECT_NE(std::string::npos, ReadText(Layout().status_csv).find(",broken,")) << "no study table";
}

// Not run by CTest (the figures of README's "Running on a cluster"): every
// recording below $MP_MEASURE_RECORDINGS tracked with the forest of
// $MP_MEASURE_CONFIG by one `track` after another, then through the cluster
// (2 cores a task, then 1); a re-submission of the finished study; a task
// killed mid-recording and retried, compared with the uninterrupted run.
//   MP_MEASURE_CONFIG=... MP_MEASURE_RECORDINGS=... ./cluster_e2e_test
//     --gtest_also_run_disabled_tests --gtest_filter='*Measure*'
// The measurements' configuration and recordings, from the environment.
StrVec MeasureInputs(std::string* config) {
  const char* config_path = getenv("MP_MEASURE_CONFIG");
  const char* recordings_dir = getenv("MP_MEASURE_RECORDINGS");
  StrVec recordings;
  if (!config_path || !recordings_dir) return recordings;
  *config = config_path;
  for (const auto& entry : fs::directory_iterator(recordings_dir)) recordings.push_back(entry.path().string());
  std::sort(recordings.begin(), recordings.end());
  return recordings;
}

TEST_F(ClusterE2eTest, DISABLED_MeasureAgainstTrackOneAfterAnother) {
  const StrVec recordings = MeasureInputs(&config_);
  ASSERT_FALSE(recordings.empty()) << "set MP_MEASURE_CONFIG and MP_MEASURE_RECORDINGS";
  const auto seconds_since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  StrVec track = {"track"};
  track.insert(track.end(), recordings.begin(), recordings.end());
  track.insert(track.end(), {"-o", root_ + "/sequential"});
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, Tool(track).exit_status);
  const double sequential = seconds_since(start);
  printf("track, one after another: %zu recordings in %.1f s\n", recordings.size(), sequential);

  for (const char* cores : {"2", "1"}) {
    out_ = root_ + "/cluster_" + cores;
    StrVec submit = {"cluster", "submit"};
    submit.insert(submit.end(), recordings.begin(), recordings.end());
    submit.insert(submit.end(), {"-o", out_, "--cores", cores});
    start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, Tool(submit).exit_status);
    ASSERT_TRUE(WaitForStudy("the study"));
    const double cluster = seconds_since(start);
    int done = 0;
    for (const Cluster::TaskStatus& status : Status()) done += status.state == TaskState::kDone;
    printf("cluster, %s core(s) a task: %d of %zu done, study table written, %.1f s (%+.1f %%)\n", cores, done,
           recordings.size(), cluster, 100 * (cluster / sequential - 1));
    EXPECT_EQ(static_cast<int>(recordings.size()), done);
  }

  fs::remove(Layout().status_csv);
  StrVec again = {"cluster", "submit"};
  again.insert(again.end(), recordings.begin(), recordings.end());
  again.insert(again.end(), {"-o", out_, "--cores", "1"});
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, Tool(again).exit_status);
  ASSERT_TRUE(WaitForStudy("the re-submission"));
  const long job = Submissions().back().array_job;
  int skipped = 0;
  for (size_t i = 0; i < recordings.size(); ++i) {
    skipped += ReadText(Layout().TaskLog(static_cast<int>(i), job)).find("nothing to do") != std::string::npos;
  }
  printf("re-submission: %d of %zu tasks tracked nothing, %.1f s\n", skipped, recordings.size(),
         seconds_since(start));

}

TEST_F(ClusterE2eTest, DISABLED_MeasureKillMidRecordingAndRetry) {
  const StrVec recordings = MeasureInputs(&config_);
  ASSERT_FALSE(recordings.empty()) << "set MP_MEASURE_CONFIG and MP_MEASURE_RECORDINGS";
  // Kill a task mid-recording (SIGKILL, no chance to write anything), retry,
  // compare with an uninterrupted run. The recording: the first one's frames,
  // its mouse frames repeated up to kKilledFrames, so the kill lands well
  // inside the tracking.
  constexpr int kKilledFrames = 1500;
  const std::string long_recording = root_ + "/long";
  fs::create_directories(long_recording);
  for (int n = 0; n < kKilledFrames; ++n) {
    const int source = n < 300 ? n : 100 + (n - 300) % 200;
    for (const char* kind : {"depth", "color"}) {
      fs::create_symlink(Utility::AddToStr("%s/%s_%05d.png", recordings[0].c_str(), kind, source),
                         Utility::AddToStr("%s/%s_%05d.png", long_recording.c_str(), kind, n));
    }
  }
  ASSERT_EQ(0, Tool({"track", long_recording, "-o", root_ + "/uninterrupted"}).exit_status);
  out_ = root_ + "/killed";
  ASSERT_EQ(0, Tool({"cluster", "submit", long_recording, "-o", out_, "--cores", "2"}).exit_status);
  ASSERT_TRUE(WaitFor("the task to run", [&] { return Status().at(0).state == TaskState::kRunning; }));
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const long killed_job = Submissions().back().array_job;
  // As the kernel's memory killer or a lost node would: the program's
  // processes get SIGKILL, Slurm only sees them gone.
  Cluster::ProcessResult pids = Cluster::RunProcess({"scontrol", "listpids", std::to_string(killed_job)});
  ASSERT_EQ(0, pids.exit_status) << pids.error;
  std::stringstream pid_lines(pids.output);
  int killed = 0;
  for (std::string line; std::getline(pid_lines, line);) {
    const long pid = atol(line.c_str());
    if (pid > 1 && kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
  }
  ASSERT_GT(killed, 0) << pids.output;
  ASSERT_TRUE(WaitForStudy("the killed task"));
  const std::string name = Status().at(0).task.name;
  std::string progress;
  std::stringstream log(ReadText(Layout().TaskLog(0, killed_job)));
  for (std::string line; std::getline(log, line);) {
    if (line.find("frames/s") != std::string::npos) progress = line;
  }
  printf("killed %d process(es): status %s (%s); last progress line '%s'; summary.json %s\n", killed,
         StateName(Status().at(0).state), Status().at(0).detail.c_str(), progress.c_str(),
         fs::exists(out_ + "/" + name + "/summary.json") ? "present" : "absent");
  ASSERT_EQ(0, Tool({"cluster", "submit", "--retry-failed", out_}).exit_status);
  ASSERT_TRUE(WaitForStudy("the retry"));
  const std::string reference = root_ + "/uninterrupted";
  const bool csv_same = ReadText(reference + "/joints.csv") == ReadText(out_ + "/" + name + "/joints.csv");
  const testing_util::JointsH5 a = testing_util::ReadJointsH5(reference + "/joints.h5");
  const testing_util::JointsH5 b = testing_util::ReadJointsH5(out_ + "/" + name + "/joints.h5");
  const bool h5_same = a.frame == b.frame && a.has_mouse == b.has_mouse && a.box == b.box &&
                       a.turned_round == b.turned_round && a.position.size() == b.position.size() &&
                       memcmp(a.position.data(), b.position.data(), a.position.size() * 4) == 0 &&
                       memcmp(a.pixel.data(), b.pixel.data(), a.pixel.size() * 4) == 0 &&
                       memcmp(a.likelihood.data(), b.likelihood.data(), a.likelihood.size() * 4) == 0;
  printf("killed and retried: status %s, %zu rows; joints.csv %s, joints.h5 datasets %s\n",
         StateName(Status().at(0).state), b.frame.size(), csv_same ? "identical" : "DIFFERENT",
         h5_same ? "identical" : "DIFFERENT");
  EXPECT_TRUE(csv_same && h5_same);
}

}  // namespace
