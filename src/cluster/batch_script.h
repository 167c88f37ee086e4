// The batch scripts of a study: the job array that tracks one recording per
// task and the dependent job that writes the study table. Every path in them
// is absolute, so they run the same whatever the submit directory; the
// scheduler's options stand in #SBATCH lines, so a script can also be read,
// edited and submitted by hand.
#ifndef MOUSE_POSE_CLUSTER_BATCH_SCRIPT_H_
#define MOUSE_POSE_CLUSTER_BATCH_SCRIPT_H_

#include <string>

#include "cluster/job_files.h"
#include "util/utility.h"

namespace Cluster {

// Cores a task asks for when not told. One: a study's throughput is what
// counts, a single-threaded task loses nothing to coordination, and its fixed
// costs (start, forest, scheduler) overlap the other tasks' work (20
// recordings of 300 frames on 2 cores: 4-9 % over one `track` after another
// with one core a task, 34-64 % with two).
constexpr int kDefaultCores = 1;

// What a site needs passed to sbatch, and where the program finds itself.
// Empty strings and zeros leave the site's defaults.
struct SubmitOptions {
  std::string partition;
  std::string account;
  std::string time_limit;  // Slurm's forms: minutes, MM:SS, HH:MM:SS, D-HH:MM:SS
  std::string memory;      // per node, e.g. 4G
  int cores = 0;           // --cpus-per-task and tracking threads; 0: kDefaultCores
  int max_running = 0;     // tasks running at once (the %N of --array); 0: no limit
  StrVec sbatch_args;      // further sbatch options, each one word, e.g. --qos=long
  StrVec setup;            // shell lines run before the program (module load ..., source ...)
  std::string program;     // absolute path of mouse_pose as the nodes see it
  std::string config;      // absolute path of the configuration
  std::string workdir;     // the tasks' working directory (relative paths of the configuration)
};

// False with *error for a value sbatch or the script cannot take.
bool CheckSubmitOptions(const SubmitOptions& options, std::string* error);

// The job array over tasks 0..task_count-1.
std::string TrackScript(const StudyLayout& layout, const SubmitOptions& options, int task_count);

// The dependent job: runs StudySummaryCommand.
std::string StudyScript(const StudyLayout& layout, const SubmitOptions& options);

// The command that writes the study table (today the per-recording statuses).
StrVec StudySummaryCommand(const StudyLayout& layout, const SubmitOptions& options);

// The --array value: `indices` (ArrayList form) with the running limit.
std::string ArraySpec(const std::string& indices, int max_running);

// The options of `options` that were given (partition, account, time, memory,
// cores, extra arguments) as sbatch command-line arguments, which override a
// script's #SBATCH lines: a retry can change the time limit of a kept script.
StrVec SbatchOverrides(const SubmitOptions& options);

}  // namespace Cluster

#endif  // MOUSE_POSE_CLUSTER_BATCH_SCRIPT_H_
