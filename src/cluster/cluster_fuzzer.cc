// libFuzzer target for what a study reads back: its task list (tasks.tsv),
// its list of submissions (jobs.tsv), what sbatch and squeue print, and a
// task's summary.json and log when its status is judged.
//
// Input: the first byte picks the reader (its value modulo 5), the rest is
// the file or the command's output. For the status, the rest is summary.json
// and the task's log separated by kSeparator (an absent part: no such file).
//
// Checks, besides what the sanitizers catch: lists read are numbered and
// shaped as promised, a failure names the file; queued tasks belong to the
// asked jobs and have an index of 0 or more; a job id read is positive; a task
// judged failed says why.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cluster/job_files.h"
#include "cluster/slurm.h"
#include "cluster/task_status.h"
#include "util/test_config.h"

namespace {

constexpr char kSeparator[] = "\n--part--\n";
const std::vector<long> kArrayJobs = {7, 1234567};

std::string g_root;

std::string WriteInput(const std::string& name, const std::string& bytes) {
  const std::string path = g_root + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

void CheckTasks(const std::string& bytes) {
  const std::string path = WriteInput("tasks.tsv", bytes);
  std::vector<Cluster::Task> tasks;
  std::string error;
  if (Cluster::ReadTasks(path, &tasks, &error)) {
    for (size_t i = 0; i < tasks.size(); ++i) {
      if (tasks[i].index != static_cast<int>(i)) __builtin_trap();
    }
  } else if (error.compare(0, path.size(), path) != 0) {
    __builtin_trap();
  }
}

void CheckSubmissions(const std::string& bytes) {
  const std::string path = WriteInput("jobs.tsv", bytes);
  std::vector<Cluster::Submission> submissions;
  std::string error;
  if (!Cluster::ReadSubmissions(path, &submissions, &error) && error.compare(0, path.size(), path) != 0) {
    __builtin_trap();
  }
}

void CheckQueue(const std::string& text) {
  for (const Cluster::QueuedTask& task : Cluster::ParseQueue(text, kArrayJobs)) {
    if (task.index < 0 || task.state.empty()) __builtin_trap();
    if (task.array_job != kArrayJobs[0] && task.array_job != kArrayJobs[1]) __builtin_trap();
  }
}

void CheckJobId(const std::string& text) {
  long job = -1;
  if (Cluster::ParseJobId(text, &job) && job < 0) __builtin_trap();
}

// The folders stay from one input to the next; the files are the input's.
void CheckStatus(const std::string& input) {
  const Cluster::StudyLayout layout(g_root + "/study");
  const Cluster::Task task{0, "t0", "/r/t0", layout.out + "/t0"};
  const size_t cut = input.find(kSeparator);
  std::ofstream(task.output_dir + "/summary.json", std::ios::binary) << input.substr(0, cut);
  if (cut != std::string::npos) {
    std::ofstream(layout.TaskLog(0, 7), std::ios::binary) << input.substr(cut + sizeof(kSeparator) - 1);
  }
  const Cluster::TaskStatus status = Cluster::JudgeTask(task, layout, true, "", "");
  if (status.state == Cluster::TaskState::kFailed && status.detail.empty()) __builtin_trap();
  unlink((task.output_dir + "/summary.json").c_str());
  unlink(layout.TaskLog(0, 7).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = testing_util::MakeTempDir();
  const Cluster::StudyLayout layout(g_root + "/study");
  std::filesystem::create_directories(layout.out + "/t0");
  std::filesystem::create_directories(layout.logs);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: CheckTasks(rest); break;
    case 1: CheckSubmissions(rest); break;
    case 2: CheckQueue(rest); break;
    case 3: CheckJobId(rest); break;
    default: CheckStatus(rest); break;
  }
  return 0;
}
