/*
 * Submits a set of recordings to Slurm as one job array with a dependent study job, reports how
 * the tasks stand, resubmits those that failed or never started, and runs a single task's
 * tracking. No state is kept in memory between calls: each entry point rebuilds the StudyLayout
 * from the output path and works from the files it names. Submitting writes the task list and
 * scripts first, calls sbatch, then records the job ids that later status and retry calls use to
 * query the queue. A recording's position in the submitted list is its task index, which ties the
 * task list, the array, the logs and the queue together.
 */
#include "cluster/study.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "cluster/process.h"
#include "cluster/slurm.h"
#include "tracking/tracker.h"
#include "tracking/input_fingerprint.h"
#include "tracking/run_track.h"
#include "util/text_file.h"

namespace Cluster {

namespace fs = std::filesystem;

namespace {

// Resolves "." and ".." by text alone, so symbolic links are not followed and the path need not
// exist. "/data/cage/../out/" becomes "/data/out"; the size test keeps the root "/" from being
// emptied. Dropping the trailing slash matters because MakeTasks compares folders as strings.
std::string Absolute(const std::string& path) {
  std::string normal = fs::absolute(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// The Z in the format is literal text, true because gmtime_r breaks the time down in UTC. The
// result has 20 characters, as in 2026-01-01T00:00:00Z.
std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Returns the failing exit status so that callers can report and leave in one statement.
int Fail(const std::string& message) {
  fprintf(stderr, "Error: %s\n", message.c_str());
  return 1;
}

// The queued tasks of every submission into the study, by task index.
bool QueueByIndex(const std::vector<Submission>& submissions, std::map<int, QueuedTask>* queued,
                  std::string* error) {
  std::vector<long> jobs;
  for (const Submission& s : submissions) jobs.push_back(s.array_job);
  std::vector<QueuedTask> tasks;
  // On failure the map is left as the caller passed it.
  if (!QueuedTasks(jobs, &tasks, error)) return false;
  for (const QueuedTask& t : tasks) {
    auto it = queued->find(t.index);
    // After a retry, an index can be queued under more than one job. A started task wins over a
    // pending one in either order: with index 2 PENDING in job 7 and RUNNING in job 9, the map
    // ends up holding job 9.
    if (it == queued->end() || it->second.state == "PENDING") (*queued)[t.index] = t;
  }
  return true;
}

bool WriteScripts(const StudyLayout& layout, const SubmitOptions& options, int task_count, std::string* error) {
  if (!Utility::WriteFileWhole(layout.track_script, TrackScript(layout, options, task_count), error) ||
      !Utility::WriteFileWhole(layout.study_script, StudyScript(layout, options), error)) {
    return false;
  }
  chmod(layout.track_script.c_str(), 0755);
  chmod(layout.study_script.c_str(), 0755);
  return true;
}

// Submits the array over `indices` (extra sbatch arguments first) and the
// study job after it; records both. Returns the exit status.
int SubmitArray(const StudyLayout& layout, const StrVec& args, const std::string& indices, size_t count) {
  long array_job = 0, study_job = 0;
  std::string error;
  // The array goes first because its job id is needed for the study job's dependency.
  if (!Sbatch(args, layout.track_script, &array_job, &error)) return Fail(error);
  // afterany releases the study job once the array has ended whatever the tasks' exit statuses, so
  // failed tasks still reach the table. For array job 70 the argument is --dependency=afterany:70.
  const bool study_ok =
      Sbatch({"--dependency=afterany:" + std::to_string(array_job)}, layout.study_script, &study_job, &error);
  std::string record_error;
  // The array is already with the scheduler here, so it is recorded even when the study job was
  // refused; otherwise later calls could not find its tasks in the queue. A separate error string
  // keeps the study job's reason intact, and a failed record still lets the job ids be printed
  // before it turns the exit status into 1.
  if (!AppendSubmission(layout.jobs, {array_job, study_job, indices, UtcNow()}, &record_error)) {
    fprintf(stderr, "Error: %s\n", record_error.c_str());
  }
  printf("Submitted job array %ld: %zu task(s), logs in %s\n", array_job, count, layout.logs.c_str());
  if (!study_ok) return Fail("the study job was not submitted: " + error);
  printf("Submitted study job %ld: writes %s once the array has ended\n", study_job, layout.status_csv.c_str());
  return record_error.empty() ? 0 : 1;
}

// Quotes a field when it holds a comma, a quote or a line feed, and doubles the quotes inside:
// a,"b" becomes "a,""b""".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

bool WriteStatusTables(const StudyLayout& layout, const std::vector<TaskStatus>& statuses, std::string* error) {
  std::string csv = "task,name,recording,output,status,detail\n";
  // Each inner pair starts with a string, which makes the library build an object here, not a
  // nested array.
  nlohmann::json json = {{"written_utc", UtcNow()}, {"recordings", nlohmann::json::array()}};
  std::map<std::string, int> counts;
  for (const TaskStatus& s : statuses) {
    const Task& t = s.task;
    csv += std::to_string(t.index) + "," + CsvField(t.name) + "," + CsvField(t.recording) + "," +
           CsvField(t.output_dir) + "," + StateName(s.state) + "," + CsvField(s.detail) + "\n";
    json["recordings"].push_back({{"task", t.index}, {"name", t.name}, {"recording", t.recording},
                                  {"output", t.output_dir}, {"status", StateName(s.state)}, {"detail", s.detail}});
    ++counts[StateName(s.state)];
  }
  // States that no task is in are absent from the counts, not listed as zero.
  json["counts"] = counts;
  // The JSON file is written only after the CSV file succeeded.
  return Utility::WriteFileWhole(layout.status_csv, csv, error) &&
         Utility::WriteFileWhole(layout.status_json, json.dump(2) + "\n", error);
}

}  // namespace


// Clears *tasks first and stops at the first recording it refuses, so after a failure the list
// holds just the tasks accepted before it.
bool MakeTasks(const StrVec& recordings, const StudyLayout& layout, std::vector<Task>* tasks, std::string* error) {
  // track names a single recording's folder after OUT itself; here every
  // recording gets OUT/<name>, so the naming is asked for with a stand-in.
  StrVec named = recordings;
  if (named.size() == 1) named.push_back(named[0]);
  const StrVec dirs = Tracking::Tracker::OutputDirs(named, layout.out);
  tasks->clear();
  // Bounded by `recordings`, not `named`, so the folder made for the doubled entry is never used:
  // one recording gives two names and one task.
  for (size_t i = 0; i < recordings.size(); ++i) {
    Task task;
    // The index must equal the position in the list, since RunTask looks a task up with
    // tasks[index].
    task.index = static_cast<int>(i);
    task.recording = recordings[i];
    task.output_dir = dirs[i];
    task.name = fs::path(dirs[i]).filename().string();
    if (task.output_dir == layout.dir) {
      *error = "recording " + task.recording + ": its results would go to " + layout.dir +
               ", the folder of the cluster files; rename the recording's folder";
      return false;
    }
    if (task.recording.find_first_of("\t\n\r") != std::string::npos) {
      *error = "recording " + task.recording + ": a path holding a tab or a line break is not supported";
      return false;
    }
    tasks->push_back(task);
  }
  return true;
}

// Gives one status per task, in the order of the task list, by joining the queue entries with what
// JudgeTask finds on disk.
bool StudyStatus(const std::string& out, std::vector<TaskStatus>* statuses, std::string* error) {
  const StudyLayout layout(Absolute(out));
  std::vector<Task> tasks;
  std::vector<Submission> submissions;
  if (!ReadTasks(layout.tasks, &tasks, error) || !ReadSubmissions(layout.jobs, &submissions, error)) return false;
  std::map<int, QueuedTask> queued;
  std::string queue_error;
  // A failed query is not fatal here: `queued` stays empty, so JudgeTask gets an empty queue state
  // for each task and goes on to the files.
  if (!QueueByIndex(submissions, &queued, &queue_error)) {
    fprintf(stderr, "Warning: %s; tasks still queued are judged by their outputs alone\n", queue_error.c_str());
  }
  statuses->clear();
  for (const Task& task : tasks) {
    auto q = queued.find(task.index);
    const bool in_queue = q != queued.end();
    // Slurm's own form for an array task: task 1 of job 7 is "7_1", which can be passed to scancel
    // as it stands.
    const std::string id = in_queue ? std::to_string(q->second.array_job) + "_" + std::to_string(task.index) : "";
    // The submitted flag speaks for the study as a whole: it is true once one submission is
    // recorded, whichever tasks that submission held.
    statuses->push_back(JudgeTask(task, layout, !submissions.empty(), in_queue ? q->second.state : "", id));
  }
  return true;
}

// Prints before it writes, so the statuses are shown even when the table files cannot be written.
int PrintStudyStatus(const std::string& out, bool write) {
  std::vector<TaskStatus> statuses;
  std::string error;
  if (!StudyStatus(out, &statuses, &error)) return Fail(error);
  std::map<std::string, int> counts;
  for (const TaskStatus& s : statuses) {
    if (s.detail.empty()) {
      printf("%-24s %s\n", s.task.name.c_str(), StateName(s.state));
    } else {
      printf("%-24s %-14s %s\n", s.task.name.c_str(), StateName(s.state), s.detail.c_str());
    }
    ++counts[StateName(s.state)];
  }
  std::string line;
  // The map is sorted by state name, so the summary has a fixed order, such as "3 done, 1 failed,
  // 2 pending".
  for (const auto& [state, count] : counts) line += (line.empty() ? "" : ", ") + std::to_string(count) + " " + state;
  printf("%zu recording(s): %s\n", statuses.size(), line.c_str());
  if (!write) return 0;
  const StudyLayout layout(Absolute(out));
  if (!WriteStatusTables(layout, statuses, &error)) return Fail(error);
  printf("Wrote %s and %s\n", layout.status_csv.c_str(), layout.status_json.c_str());
  return 0;
}

// Options, recordings, task names and the queue are checked before anything is written, so a
// submission refused by these checks leaves the files of an earlier one untouched.
int SubmitStudy(const StrVec& recordings, const std::string& out, const SubmitOptions& options, bool dry_run) {
  std::string error;
  if (!CheckSubmitOptions(options, &error)) return Fail(error);
  StrVec absolute;
  for (const std::string& r : recordings) {
    absolute.push_back(Absolute(r));
    if (!fs::is_directory(absolute.back())) return Fail("recording " + r + ": not a directory");
  }
  const StudyLayout layout(Absolute(out));
  std::vector<Task> tasks;
  if (!MakeTasks(absolute, layout, &tasks, &error)) return Fail(error);
  std::vector<Submission> submissions;
  std::map<int, QueuedTask> queued;
  if (!ReadSubmissions(layout.jobs, &submissions, &error)) return Fail(error);
  // A dry run does not ask the queue, and neither does a first submission, which has no recorded
  // jobs to ask about.
  if (!dry_run && !submissions.empty()) {
    // Unlike in StudyStatus, a failed query stops the call. RunTask reads the task list when it
    // starts, so rewriting the list under queued tasks could point an index at another recording.
    if (!QueueByIndex(submissions, &queued, &error)) return Fail(error);
    if (!queued.empty()) {
      return Fail(Utility::AddToStr("%s: %zu task(s) of an earlier submission are still queued (job %ld); wait "
                                    "for them or scancel them first",
                                    layout.out.c_str(), queued.size(), queued.begin()->second.array_job));
    }
  }
  std::error_code ec;
  // Slurm does not create missing folders for job logs, so this one has to exist before sbatch
  // runs.
  fs::create_directories(layout.logs, ec);
  if (ec) return Fail(layout.logs + ": cannot be created (" + ec.message() + ")");
  if (!WriteTasks(layout.tasks, tasks, &error) ||
      !WriteScripts(layout, options, static_cast<int>(tasks.size()), &error)) {
    return Fail(error);
  }
  // The dry run ends after the files are written, which leaves the scripts there to be read.
  if (dry_run) {
    printf("Wrote %s, %s and %s (not submitted)\n", layout.track_script.c_str(), layout.study_script.c_str(),
           layout.tasks.c_str());
    return 0;
  }
  // This text goes into the submission record; the array script got its range from the task count
  // above.
  const std::string all = ArrayList([&] {
    std::vector<int> indices;
    for (const Task& t : tasks) indices.push_back(t.index);
    return indices;
  }());
  return SubmitArray(layout, {}, all, tasks.size());
}

// Neither the scripts nor the task list are rewritten, so the indices found by StudyStatus still
// name the same recordings when the tasks run.
int RetryFailed(const std::string& out, const SubmitOptions& overrides, bool dry_run) {
  std::string error;
  std::vector<TaskStatus> statuses;
  if (!StudyStatus(out, &statuses, &error)) return Fail(error);
  std::vector<int> indices;
  for (const TaskStatus& s : statuses) {
    if (s.state == TaskState::kFailed || s.state == TaskState::kNeverStarted) indices.push_back(s.task.index);
  }
  if (indices.empty()) {
    printf("Nothing to submit: every recording is done, running or pending\n");
    return 0;
  }
  const StudyLayout layout(Absolute(out));
  StrVec args = SbatchOverrides(overrides);
  const std::string list = ArrayList(indices);
  // Options on the sbatch command line take precedence over #SBATCH lines in the script, so the
  // kept script runs for the selected tasks alone.
  args.push_back("--array=" + ArraySpec(list, overrides.max_running));
  if (dry_run) {
    printf("Would submit tasks %s: sbatch %s %s\n", list.c_str(), CommandLine(args).c_str(),
           layout.track_script.c_str());
    return 0;
  }
  return SubmitArray(layout, args, list, indices.size());
}

// Looks its recording up in the task list, skips it if the summary matches the present inputs, and
// otherwise hands it to RunTrack with the task's own output folder.
int RunTask(const std::string& out, int index, const Tracking::TrackOptions& track_options) {
  const StudyLayout layout(Absolute(out));
  std::vector<Task> tasks;
  std::string error;
  if (!ReadTasks(layout.tasks, &tasks, &error)) return Fail(error);
  if (index < 0 || index >= static_cast<int>(tasks.size())) {
    return Fail(Utility::AddToStr("task %d: %s holds tasks 0 to %zu", index, layout.tasks.c_str(), tasks.size() - 1));
  }
  const Task& task = tasks[index];
  Tracking::TrackOptions options = track_options;
  options.output_dir = task.output_dir;
  // A task the scheduler stopped (time limit, preemption, scancel) goes on
  // where it stopped; without a saved state it tracks from the start.
  options.resume = true;
  printf("Task %d (%s): %s -> %s\n", index, task.name.c_str(), task.recording.c_str(), task.output_dir.c_str());
  // Output to a log file is buffered in blocks; flushing puts this line in the log even if the
  // task is killed while tracking.
  fflush(stdout);
  // Has to be read before the removal below, because the fingerprint that decides on skipping is
  // in this file.
  const nlohmann::json summary = ReadSummary(task.output_dir);
  if (Tracking::TrackedFromSameInputs(summary, Tracking::InputFingerprint(task.recording, options))) {
    printf("Already tracked from the same recording files, forest and configuration: nothing to do\n");
    return 0;
  }
  // Whatever happens next, an earlier run's summary must not speak for this one.
  std::error_code ec;
  fs::remove(task.output_dir + "/summary.json", ec);
  return Tracking::RunTrack({task.recording}, options);
}

}  // namespace Cluster
