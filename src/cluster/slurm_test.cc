// The scheduler's commands without a scheduler: squeue's lines parsed, and
// submitting through stand-in sbatch and squeue programs placed first in
// PATH, which record their arguments and answer as Slurm does.
#include "cluster/slurm.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cluster/cluster_testutil.h"
#include "cluster/study.h"
#include "util/test_config.h"

namespace Cluster {
namespace {

namespace fs = std::filesystem;

// The range 2-3%1 and N/A are no plain index, job 9 is not asked for, and the garbage and blank
// lines lack fields. That leaves three tasks, in the order squeue printed them.
TEST(ParseQueueTest, KeepsTheStudysTasks) {
  const std::string text =
      "7|1|PENDING\n7|0|RUNNING\n7|2-3%1|PENDING\n8|N/A|PENDING\n9|4|RUNNING\ngarbage\n\n12|0|COMPLETING\n";
  const std::vector<QueuedTask> tasks = ParseQueue(text, {7, 12});
  ASSERT_EQ(3u, tasks.size());
  EXPECT_EQ(1, tasks[0].index);
  EXPECT_EQ("PENDING", tasks[0].state);
  EXPECT_EQ(0, tasks[1].index);
  EXPECT_EQ(12, tasks[2].array_job);
  EXPECT_EQ("COMPLETING", tasks[2].state);
}

TEST(ParseQueueTest, SkipsIndicesNoTaskCanHave) {
  // strtol takes these whole; cast to int they would name some other task.
  const std::vector<QueuedTask> tasks = ParseQueue("7|4294967297|RUNNING\n7|-1|PENDING\n7|2|RUNNING\n", {7});
  // Task 2 alone is left: 4294967297 is above INT_MAX and -1 is below 0.
  ASSERT_EQ(1u, tasks.size());
  EXPECT_EQ(2, tasks[0].index);
}

TEST(ParseJobIdTest, ReadsTheIdOrRefuses) {
  const struct {
    const char* printed;
    bool ok;
    long job;
  } cases[] = {
      {"4242\n", true, 4242},
      {"4242;cluster2\n", true, 4242},
      {"", false, 0},
      {"sbatch: error: Batch job submission failed\n", false, 0},
      // Too long for a long: used to end the program with std::out_of_range.
      {"99999999999999999999999\n", false, 0},
  };
  for (const auto& c : cases) {
    long job = -1;
    EXPECT_EQ(c.ok, ParseJobId(c.printed, &job)) << c.printed;
    // A refusal leaves job as it was, so its value is compared only on success.
    if (c.ok) {
      EXPECT_EQ(c.job, job) << c.printed;
    }
  }
}

// Stand-in programs in a folder put first in PATH for the test's length.
class FakeSlurmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing_util::MakeTempDir();
    fs::create_directories(root_ + "/bin");
    fs::create_directories(root_ + "/rec/cage1");
    fs::create_directories(root_ + "/rec/cage2");
    old_path_ = getenv("PATH");
    setenv("PATH", (root_ + "/bin:" + old_path_).c_str(), 1);
    options_.program = "/opt/mp/mouse_pose";
    options_.config = "/opt/mp/pose_config.ini";
    options_.workdir = root_;
  }
  // PATH belongs to the whole process, so without this later tests would run with this test's
  // programs.
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  // A program `name` that appends its arguments to calls.txt, then runs `body`.
  void Fake(const std::string& name, const std::string& body) {
    // Writing a name again replaces the script, so a test can change a program's answer halfway
    // through.
    const std::string path = root_ + "/bin/" + name;
    testing_util::WriteTextFile(path, "#!/bin/sh\necho \"" + name + " $*\" >> " + root_ + "/calls.txt\n" + body + "\n");
    // A PATH lookup runs only files marked executable.
    chmod(path.c_str(), 0755);
  }

  std::string Calls() {
    std::ifstream in(root_ + "/calls.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string root_, old_path_;
  SubmitOptions options_;
};

TEST_F(FakeSlurmTest, SubmitsTheArrayThenTheStudyJobAfterIt) {
  // The marker file makes the answers differ: the first call prints 12;lab for the array job,
  // later ones print 13 for the study job.
  Fake("sbatch", "if [ -e " + root_ + "/second ]; then echo 13; else touch " + root_ + "/second; echo '12;lab'; fi");
  // true prints nothing and exits with 0, which reads as an empty queue.
  Fake("squeue", "true");
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, SubmitStudy({root_ + "/rec/cage1", root_ + "/rec/cage2"}, root_ + "/out", options_, false));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, printed.find("job array 12: 2 task(s)")) << printed;
  EXPECT_NE(std::string::npos, printed.find("study job 13")) << printed;
  const StudyLayout layout(root_ + "/out");
  // The newline after the script's path pins the end of the call, so without overrides the array
  // is submitted with no further option or argument.
  EXPECT_NE(std::string::npos, Calls().find("sbatch --parsable " + layout.track_script + "\n")) << Calls();
  // afterany lets the study job start once the array's tasks have ended, whether they succeeded or
  // not. The id must be 12, without the ;lab that sbatch printed.
  EXPECT_NE(std::string::npos, Calls().find("sbatch --parsable --dependency=afterany:12 " + layout.study_script))
      << Calls();
  std::vector<Submission> submissions;
  std::string error;
  ASSERT_TRUE(ReadSubmissions(layout.jobs, &submissions, &error));
  ASSERT_EQ(1u, submissions.size());
  EXPECT_EQ(12, submissions[0].array_job);
  EXPECT_EQ(13, submissions[0].study_job);
  EXPECT_EQ("0-1", submissions[0].indices);

  // While the queue holds a task of it, the study is not submitted again.
  Fake("squeue", "echo '12|1|RUNNING'");
  testing::internal::CaptureStderr();
  // Asking for cage1 alone is refused too, although the index still running, 1, was that of cage2.
  EXPECT_EQ(1, SubmitStudy({root_ + "/rec/cage1"}, root_ + "/out", options_, false));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("still queued (job 12)"));
}

TEST_F(FakeSlurmTest, RetrySubmitsWhatIsNeitherDoneNorQueuedWithTheOverrides) {
  Fake("sbatch", "echo 30");
  Fake("squeue", "echo '12|1|PENDING'");
  fs::create_directories(root_ + "/rec/cage3");
  ASSERT_EQ(0, SubmitStudy({root_ + "/rec/cage1", root_ + "/rec/cage2", root_ + "/rec/cage3"}, root_ + "/out",
                           options_, true));
  const StudyLayout layout(root_ + "/out");
  std::string error;
  ASSERT_TRUE(AppendSubmission(layout.jobs, {12, 13, "0-2", "t"}, &error));
  fs::create_directories(root_ + "/out/cage3");
  // This summary is what makes cage3 count as done.
  testing_util::WriteTextFile(root_ + "/out/cage3/summary.json", "{\"status\": \"ok\"}");
  SubmitOptions overrides;
  overrides.time_limit = "2:00:00";
  // Becomes the %4 in --array=0%4, Slurm's limit on how many tasks of an array run at the same
  // time.
  overrides.max_running = 4;
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, RetryFailed(root_ + "/out", overrides, false));
  testing::internal::GetCapturedStdout();
  // cage2 (task 1) is pending and cage3 done: only task 0 goes again.
  EXPECT_NE(std::string::npos, Calls().find("sbatch --parsable --time=2:00:00 --array=0%4 " + layout.track_script))
      << Calls();
}

TEST_F(FakeSlurmTest, SbatchRefusalIsReportedWithItsMessage) {
  // The text on standard error and the nonzero exit are what RunProcess joins into one message,
  // the command first and then the last line printed.
  Fake("sbatch", "echo 'sbatch: error: invalid partition specified: gpu' >&2; exit 1");
  Fake("squeue", "true");
  options_.partition = "gpu";
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, SubmitStudy({root_ + "/rec/cage1"}, root_ + "/out", options_, false));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("sbatch --parsable")) << err;
  EXPECT_NE(std::string::npos, err.find("invalid partition specified: gpu")) << err;
  // A refused submission must leave no record, or later calls would ask about a job that never
  // existed.
  EXPECT_FALSE(fs::exists(root_ + "/out/cluster/jobs.tsv"));
}

TEST_F(FakeSlurmTest, StatusWithoutSqueueWarnsAndJudgesByOutputs) {
  ASSERT_EQ(0, SubmitStudy({root_ + "/rec/cage1"}, root_ + "/out", options_, true));
  std::string error;
  // Without a recorded job, QueuedTasks would return before running squeue and there would be
  // nothing to warn about.
  ASSERT_TRUE(AppendSubmission(root_ + "/out/cluster/jobs.tsv", {5, 6, "0", "t"}, &error));
  setenv("PATH", (root_ + "/bin").c_str(), 1);  // no squeue anywhere
  std::vector<TaskStatus> statuses;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(StudyStatus(root_ + "/out", &statuses, &error)) << error;
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("cannot run squeue"));
  ASSERT_EQ(1u, statuses.size());
  // The test has written no summary or log for the task, and the missing squeue alone must not
  // make the status call fail.
  EXPECT_EQ(TaskState::kNeverStarted, statuses[0].state);
}

}  // namespace
}  // namespace Cluster
