// A study's tasks without a scheduler: how each task's status is judged from
// its outputs, log and queue state, and a task that skips finished work and
// redoes changed or unfinished work.
#include "cluster/study.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "cluster/cluster_testutil.h"
#include "tracking/blob_recording_testutil.h"
#include "util/config.h"
#include "util/test_config.h"

namespace Cluster {
namespace {

namespace fs = std::filesystem;

// One row of the status table: what is on disk and in the queue, then the state and detail
// expected from it. `what` also becomes the test's name, so two rows must still differ once
// punctuation and spaces are replaced by underscores.
struct JudgeCase {
  const char* what;
  bool submitted;
  const char* queue_state;
  const char* summary;  // summary.json's text, or null for none
  const char* log;      // the task's log, or null for none
  TaskState state;
  const char* detail;
};

// The rows pin down which source wins. A queue state beats an "ok" summary (running over an old
// result), an "ok" summary beats the log, and for a failed task the log's error line beats the
// summary's error text. Malformed summaries are included because the file may be cut short or hold
// values of other types.
const JudgeCase kJudgeCases[] = {
    {"never submitted", false, "", nullptr, nullptr, TaskState::kNeverStarted, ""},
    {"submitted, not yet started, then cancelled", true, "", nullptr, nullptr, TaskState::kNeverStarted, ""},
    {"pending", true, "PENDING", nullptr, nullptr, TaskState::kPending, "7_1"},
    {"running over an old result", true, "RUNNING", "{\"status\": \"ok\"}", "Task 1", TaskState::kRunning, "7_1"},
    {"completing", true, "COMPLETING", nullptr, "Task 1", TaskState::kRunning, "7_1"},
    {"done", true, "", "{\"status\": \"ok\", \"frames_tracked\": 200}", "Task 1\n", TaskState::kDone,
     "200 frames tracked"},
    {"done by hand, never submitted", false, "", "{\"status\": \"ok\", \"frames_tracked\": 5}", nullptr,
     TaskState::kDone, "5 frames tracked"},
    {"failed: the log's last error line", true, "", "{\"status\": \"failed\", \"error\": \"from summary\"}",
     "Task 1\nError: recording /r: depth_00007.png: cannot be read\n1 of 1 recordings\n", TaskState::kFailed,
     "Error: recording /r: depth_00007.png: cannot be read"},
    {"killed: the scheduler's line", true, "", nullptr,
     "Task 1\nslurmstepd: error: *** JOB 9 ON n1 CANCELLED AT 2026-01-01T00:00:00 DUE TO TIME LIMIT ***\n"
     "Error: recording /r: interrupted after 5 of 9 frames; the tracked frames are written\n",
     TaskState::kFailed, "slurmstepd: error: *** JOB 9 ON n1 CANCELLED AT 2026-01-01T00:00:00 DUE TO TIME LIMIT ***"},
    {"interrupted, no error in the log", true, "", "{\"status\": \"interrupted\", \"error\": \"interrupted after 5\"}",
     "Task 1\nlast words\n", TaskState::kFailed, "interrupted after 5"},
    {"killed outright", true, "", nullptr, "Task 1\nBackground model computed\n\n", TaskState::kFailed,
     "ended without a complete summary.json; its log ends: Background model computed"},
    {"a summary cut short is not done", true, "", "{\"status\": \"ok\", \"frames", "Task 1\n",
     TaskState::kFailed, "ended without a complete summary.json; its log ends: Task 1"},
    {"a summary of another shape", true, "", "{\"status\": 5, \"frames_tracked\": \"x\", \"error\": []}", nullptr,
     TaskState::kFailed, "ended without a complete summary.json"},
    {"done, the frame count of another shape", true, "", "{\"status\": \"ok\", \"frames_tracked\": [1]}", nullptr,
     TaskState::kDone, ""},
    {"failed, its log removed", true, "", "{\"status\": \"failed\", \"error\": \"from summary\"}", nullptr,
     TaskState::kFailed, "from summary"},
};

class JudgeTaskTest : public ::testing::TestWithParam<JudgeCase> {};

// Lays out one row's files in a fresh folder and calls JudgeTask directly, so no scheduler is
// needed.
TEST_P(JudgeTaskTest, StatusFromOutputsLogAndQueue) {
  const JudgeCase& c = GetParam();
  const StudyLayout layout(testing_util::MakeTempDir());
  Task task{1, "cage", "/r", layout.out + "/cage"};
  fs::create_directories(task.output_dir);
  fs::create_directories(layout.logs);
  // A null pointer means that no file is written, which is a different case from a file with
  // unusable content.
  if (c.summary) testing_util::WriteTextFile(task.output_dir + "/summary.json", c.summary);
  if (c.log) {
    // Jobs 3 and 12 are chosen because "12" sorts before "3" as text: the newest log is found only
    // if job ids are compared as numbers.
    testing_util::WriteTextFile(layout.TaskLog(1, 3), "Error: an older run's log\n");
    testing_util::WriteTextFile(layout.TaskLog(1, 12), c.log);  // the newest job's log counts
    // Task 11 has the highest job id of the three logs, so matching a bare "task-1" at the start
    // of the name would wrongly pick this one for task 1.
    testing_util::WriteTextFile(layout.TaskLog(11, 40), "Error: another task's log\n");
  }
  // The queue id is passed in every row, so rows without a queue state also check that it does not
  // leak into the detail.
  const TaskStatus status = JudgeTask(task, layout, c.submitted, c.queue_state, "7_1");
  // Comparing names instead of enum values makes a mismatch readable, and the std::string makes it
  // a comparison of text, not of pointers.
  EXPECT_EQ(StateName(c.state), std::string(StateName(status.state)));
  EXPECT_EQ(c.detail, status.detail);
}

// GoogleTest allows only letters, digits and underscores in these names, so "done by hand, never
// submitted" becomes "done_by_hand__never_submitted".
INSTANTIATE_TEST_SUITE_P(Cases, JudgeTaskTest, ::testing::ValuesIn(kJudgeCases),
                         [](const ::testing::TestParamInfo<JudgeCase>& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c; ++c) name += isalnum(*c) ? *c : '_';
                           return name;
                         });

// A task of a one-recording study, run as the batch script runs it.
class RunTaskTest : public ::testing::Test {
 protected:
  // Builds by hand what a submission would leave for the task, the folder and the task list,
  // without scripts or sbatch. The folder has to exist before WriteTasks puts the list in it.
  void SetUp() override {
    const std::string data = testing_util::LoadTestConfig({{"tree_num", "2"}});
    testing_util::WriteTinyForest();
    recording_ = data + "/cage";
    testing_util::WriteBlobRecording(recording_, 115);
    layout_ = std::make_unique<StudyLayout>(data + "/out");
    std::vector<Task> tasks;
    std::string error;
    fs::create_directories(layout_->dir);
    // A failed ASSERT leaves SetUp at once, so tasks[0] below is not reached with an empty list.
    ASSERT_TRUE(MakeTasks({recording_}, *layout_, &tasks, &error));
    ASSERT_TRUE(WriteTasks(layout_->tasks, tasks, &error));
    options_.config_path = testing_util::WriteConfig(data, {{"data_path", data}, {"tree_num", "2"}});
    options_.threads = 2;
    output_ = tasks[0].output_dir;
  }

  // Runs the task; returns what it printed.
  std::string Run(int expected_status = 0) {
    // The capture works on the file descriptor, so it catches what RunTask prints with printf. The
    // status check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a function
    // that returns a value.
    testing::internal::CaptureStdout();
    EXPECT_EQ(expected_status, RunTask(layout_->out, 0, options_));
    return testing::internal::GetCapturedStdout();
  }

  std::string recording_, output_;
  // Held by pointer because the output path is known only once SetUp has its data folder.
  std::unique_ptr<StudyLayout> layout_;
  Tracking::TrackOptions options_;
};

// Runs the same task three times: fresh, unchanged, and with one input file touched. The message
// tells whether tracking was skipped, and the write time of joints.csv confirms it.
TEST_F(RunTaskTest, SkipsFinishedWorkAndRedoesChangedWork) {
  EXPECT_EQ(std::string::npos, Run().find("nothing to do"));
  const auto tracked_at = fs::last_write_time(output_ + "/joints.csv");
  std::ifstream in(output_ + "/summary.json");
  const nlohmann::json summary = nlohmann::json::parse(in);
  EXPECT_EQ("ok", summary["status"]);
  // Two files for each of the 115 frames asked for in SetUp: 2 x 115 = 230.
  EXPECT_EQ(230, summary["fingerprint"]["recording"]["files"]);

  EXPECT_NE(std::string::npos, Run().find("nothing to do"));
  EXPECT_EQ(tracked_at, fs::last_write_time(output_ + "/joints.csv"));

  // Moves the file's time three seconds on and leaves its content alone, so a changed modification
  // time by itself has to cause a new run.
  fs::last_write_time(recording_ + "/depth_00110.png",
                      fs::last_write_time(recording_ + "/depth_00110.png") + std::chrono::seconds(3));
  EXPECT_EQ(std::string::npos, Run().find("nothing to do"));
  EXPECT_NE(tracked_at, fs::last_write_time(output_ + "/joints.csv"));
}

// Changes the status and keeps the fingerprint, so the rerun shows that matching inputs are not
// enough: the earlier run must also have ended "ok".
TEST_F(RunTaskTest, AnInterruptedRunIsRedone) {
  Run();
  std::ifstream in(output_ + "/summary.json");
  nlohmann::json summary = nlohmann::json::parse(in);
  summary["status"] = "interrupted";
  testing_util::WriteTextFile(output_ + "/summary.json", summary.dump());
  EXPECT_EQ(std::string::npos, Run().find("nothing to do"));
}

TEST_F(RunTaskTest, AFailureLeavesNoEarlierSummaryBehind) {
  Run();
  // Without a summary from the first run, the final check would pass with nothing having been
  // removed.
  ASSERT_TRUE(fs::exists(output_ + "/summary.json"));
  fs::remove_all(recording_);  // the recording is gone: track fails before it writes anything
  Run(1);
  EXPECT_FALSE(fs::exists(output_ + "/summary.json"));
}

// The list holds one task, so index 0 is the only valid one. The message has to name both the
// index and the list file, and is captured from standard error, where Fail writes.
TEST_F(RunTaskTest, NamesATaskOutsideTheList) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, RunTask(layout_->out, 3, options_));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("task 3")) << err;
  EXPECT_NE(std::string::npos, err.find(layout_->tasks)) << err;
}

}  // namespace
}  // namespace Cluster
