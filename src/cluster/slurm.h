// The scheduler's commands as the study needs them: sbatch to submit, squeue
// for the tasks still waiting or running. Each runs as an argument vector
// (process.h); a failure names the command and what it printed. sacct is not
// used: many sites (and a minimal Slurm) keep no accounting, and a task that
// has left the queue is judged by its outputs and log instead.
#ifndef MOUSE_POSE_CLUSTER_SLURM_H_
#define MOUSE_POSE_CLUSTER_SLURM_H_

#include <string>
#include <vector>

#include "util/utility.h"

namespace Cluster {

// Runs `sbatch --parsable <args> <script>` and reads the job id it prints.
bool Sbatch(const StrVec& args, const std::string& script, long* job, std::string* error);

// The job id sbatch --parsable printed ("<id>" or "<id>;<cluster>"); false
// when the text does not start with one that fits a long.
bool ParseJobId(const std::string& text, long* job);

// One array task the queue still holds.
struct QueuedTask {
  long array_job = 0;
  int index = 0;
  std::string state;  // PENDING, RUNNING, COMPLETING, ...
};

// The tasks of the given array jobs that are in the queue (this user's jobs).
bool QueuedTasks(const std::vector<long>& array_jobs, std::vector<QueuedTask>* tasks, std::string* error);

// Parses squeue's "%F|%K|%T" lines (job, array index, state), keeping those of
// `array_jobs`; other lines (other jobs, a pending range) are skipped.
std::vector<QueuedTask> ParseQueue(const std::string& text, const std::vector<long>& array_jobs);

}  // namespace Cluster

#endif  // MOUSE_POSE_CLUSTER_SLURM_H_
