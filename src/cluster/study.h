// A study on a Slurm cluster: many recordings tracked by one job array, one
// task per recording, and a dependent job that writes the study table once
// every task has ended. Everything lives in OUT/cluster/ (job_files.h): a
// study can be looked at, retried or extended from any shell at any time.
//
// A task is idempotent: it skips a recording whose summary.json says it was
// tracked completely from the same inputs (input_fingerprint.h) and otherwise
// tracks it afresh. Only a summary.json with status "ok" counts as done; the
// tracker writes it last and whole, so a task the scheduler stops or kills
// never looks finished.
#ifndef MOUSE_POSE_CLUSTER_STUDY_H_
#define MOUSE_POSE_CLUSTER_STUDY_H_

#include <string>
#include <vector>

#include "cluster/batch_script.h"
#include "cluster/job_files.h"
#include "cluster/task_status.h"
#include "tracking/tracker.h"

namespace Cluster {

// Tasks for `recordings` (absolute paths) into out/<name>, named as `track`
// names its output folders (job_files.h holds the list's file). False with *error for a name that would land in
// OUT/cluster or a path a line-based list cannot hold (tab, newline).
bool MakeTasks(const StrVec& recordings, const StudyLayout& layout, std::vector<Task>* tasks, std::string* error);

// Writes the scripts and the task list for `recordings` into out/cluster and,
// unless dry_run, submits the array and the study job and prints their ids.
// Refuses while tasks of an earlier submission into `out` are still queued.
// Returns the exit status (0, or 1 with the reason on standard error).
int SubmitStudy(const StrVec& recordings, const std::string& out, const SubmitOptions& options, bool dry_run);

// Submits, with the kept scripts, the tasks of `out` that are neither done nor
// queued; `overrides` (SbatchOverrides) change the scheduler's options.
int RetryFailed(const std::string& out, const SubmitOptions& overrides, bool dry_run);

// The body of array task `index`: skips or tracks its recording into its
// folder. Config() must be read. Returns track's exit status.
int RunTask(const std::string& out, int index, const Tracking::TrackOptions& options);

// Every recording's status, from the outputs, the logs and squeue. When
// squeue cannot be asked, a warning says so and queued tasks count by their
// outputs. False with *error when the task list cannot be read.
bool StudyStatus(const std::string& out, std::vector<TaskStatus>* statuses, std::string* error);

// Prints the statuses; with write, also writes study_status.csv and .json.
int PrintStudyStatus(const std::string& out, bool write);

}  // namespace Cluster

#endif  // MOUSE_POSE_CLUSTER_STUDY_H_
