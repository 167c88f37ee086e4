// How a task of a study stands, judged from what is on disk: its
// summary.json (written by `track`, read here as outside input: any content
// must do) and its newest log, plus the queue state the caller got from
// squeue. Nothing here runs a command.
#ifndef MOUSE_POSE_CLUSTER_TASK_STATUS_H_
#define MOUSE_POSE_CLUSTER_TASK_STATUS_H_

#include <string>

#include <nlohmann/json.hpp>

#include "cluster/job_files.h"

namespace Cluster {

// The parsed summary.json of a task's folder; null when missing, discarded
// (is_discarded()) when it is not JSON.
nlohmann::json ReadSummary(const std::string& output_dir);

enum class TaskState { kDone, kFailed, kRunning, kPending, kNeverStarted };
const char* StateName(TaskState state);  // "done", "failed", "running", "pending", "never started"

struct TaskStatus {
  Task task;
  TaskState state = TaskState::kNeverStarted;
  std::string detail;  // failed: the task's last error line; queued: the Slurm task id; done: frames
};

// The status of one task from what is on disk and in the queue (no commands
// run): `queue_state` is the squeue state or empty.
TaskStatus JudgeTask(const Task& task, const StudyLayout& layout, bool submitted, const std::string& queue_state,
                     const std::string& queue_id);

// The line of a task log that says best why it failed: the scheduler's last
// error line (slurmstepd: time limit, cancel, memory), else the last line
// reporting an error; empty when none does.
std::string LastErrorLine(const std::string& log_path);
// The last line of a log that is not blank.
std::string LastLine(const std::string& log_path);

}  // namespace Cluster

#endif  // MOUSE_POSE_CLUSTER_TASK_STATUS_H_
