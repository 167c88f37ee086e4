// The files a study keeps in OUT/cluster/: where each lives, the task list
// (one array task per recording) and the list of submissions (job ids). They
// are plain text so that a person can read them and a site can script around
// them. Writers replace a file whole (written aside, then renamed); readers
// return false with a message naming the file and line.
#ifndef MOUSE_POSE_CLUSTER_JOB_FILES_H_
#define MOUSE_POSE_CLUSTER_JOB_FILES_H_

#include <string>
#include <vector>

#include "util/utility.h"

namespace Cluster {

// Paths of a study whose results go to `out` (absolute).
struct StudyLayout {
  explicit StudyLayout(const std::string& out);
  std::string out;           // OUT: one folder per recording
  std::string dir;           // OUT/cluster
  std::string tasks;         // task list, tasks.tsv
  std::string jobs;          // submissions, jobs.tsv
  std::string track_script;  // the job array's batch script, track.sbatch
  std::string study_script;  // the dependent job's batch script, study.sbatch
  std::string logs;          // OUT/cluster/logs: one log per task and job
  std::string status_csv;    // the study table, study_status.csv
  std::string status_json;   // and study_status.json
  // Log of array task `index` of job `job`; Slurm's pattern (%a, %A) with -1.
  std::string TaskLog(int index, long job) const;
  std::string StudyLog() const;  // the dependent job's log pattern
};

// One array task: a recording and the folder its results go to.
struct Task {
  int index = 0;           // SLURM_ARRAY_TASK_ID
  std::string name;        // OUT/<name>
  std::string recording;   // absolute
  std::string output_dir;  // absolute
};

bool WriteTasks(const std::string& path, const std::vector<Task>& tasks, std::string* error);
bool ReadTasks(const std::string& path, std::vector<Task>* tasks, std::string* error);

// One sbatch submission: the array job, its dependent study job and the
// array indices it ran.
struct Submission {
  long array_job = 0;
  long study_job = 0;
  std::string indices;  // Slurm's --array list, e.g. "0-19" or "2,5"
  std::string submitted;  // UTC time
};

bool AppendSubmission(const std::string& path, const Submission& submission, std::string* error);
// A missing file is no submission yet (true, empty list).
bool ReadSubmissions(const std::string& path, std::vector<Submission>* submissions, std::string* error);


// Indices as Slurm's --array list: runs of consecutive numbers as ranges.
std::string ArrayList(const std::vector<int>& indices);

}  // namespace Cluster

#endif  // MOUSE_POSE_CLUSTER_JOB_FILES_H_
