/*
 * Turns a study's task list and submission list into tab-separated text and back. Both readers go
 * through ReadBody, which checks the header line and splits the other lines at tabs; they then
 * check the field count and the numbers of each row themselves. StudyLayout derives the paths from
 * the output folder, and ArrayList packs task indices into the short form a submission records.
 */
#include "cluster/job_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/text_file.h"

namespace Cluster {

namespace fs = std::filesystem;

namespace {

constexpr char kTasksHeader[] = "task\tname\trecording\toutput";
constexpr char kJobsHeader[] = "array_job\tstudy_job\ttasks\tsubmitted_utc";

StrVec SplitTabs(const std::string& line) {
  StrVec fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  // getline yields no field after a final tab, so "a\t" would give one field instead of two; the
  // empty last one is added to keep the count right.
  if (!line.empty() && line.back() == '\t') fields.push_back("");
  return fields;
}

// stol stops at the first character it cannot use, so the length check refuses "12x"; empty or
// out-of-range text throws and is refused too. With trailing text the value has already been set,
// so callers must look at the result.
bool ParseLong(const std::string& text, long* value) {
  try {
    size_t used = 0;
    *value = std::stol(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

// Reads the lines after the expected header.
bool ReadBody(const std::string& path, const std::string& header, std::vector<StrVec>* rows, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  std::string line;
  if (!std::getline(in, line) || line != header) {
    *error = path + ": not a list of this kind (first line is not \"" + header + "\")";
    return false;
  }
  while (std::getline(in, line)) {
    if (!line.empty()) rows->push_back(SplitTabs(line));
  }
  return true;
}

}  // namespace

// Members are initialized in the order they are declared, so dir must stay declared before the
// paths built from it.
StudyLayout::StudyLayout(const std::string& out_dir)
    : out(out_dir),
      dir(out_dir + "/cluster"),
      tasks(dir + "/tasks.tsv"),
      jobs(dir + "/jobs.tsv"),
      track_script(dir + "/track.sbatch"),
      study_script(dir + "/study.sbatch"),
      logs(dir + "/logs"),
      status_csv(dir + "/study_status.csv"),
      status_json(dir + "/study_status.json") {}

// A negative argument leaves Slurm's placeholder in the name: (-1, -1) ends in task-%a_job-%A.log,
// (0, 7) in task-0_job-7.log.
std::string StudyLayout::TaskLog(int index, long job) const {
  return logs + "/task-" + (index < 0 ? std::string("%a") : std::to_string(index)) + "_job-" +
         (job < 0 ? std::string("%A") : std::to_string(job)) + ".log";
}

std::string StudyLayout::StudyLog() const { return logs + "/study_job-%j.log"; }

// Fields are joined without escaping, so names and paths must hold no tab or newline.
bool WriteTasks(const std::string& path, const std::vector<Task>& tasks, std::string* error) {
  std::string text = std::string(kTasksHeader) + "\n";
  for (const Task& t : tasks) {
    text += std::to_string(t.index) + "\t" + t.name + "\t" + t.recording + "\t" + t.output_dir + "\n";
  }
  return Utility::WriteFileWhole(path, text, error);
}

bool ReadTasks(const std::string& path, std::vector<Task>* tasks, std::string* error) {
  std::vector<StrVec> rows;
  if (!ReadBody(path, kTasksHeader, &rows, error)) return false;
  tasks->clear();
  for (size_t i = 0; i < rows.size(); ++i) {
    long index = 0;
    // The number must equal the row's position, so tasks[i].index == i holds for a list that was
    // read; rows numbered 0, 2 fail at the second.
    if (rows[i].size() != 4 || !ParseLong(rows[i][0], &index) || index != static_cast<long>(i)) {
      *error = path + ": line " + std::to_string(i + 2) + " is not \"<task number>\t<name>\t<recording>\t<output>\"" +
               " with the tasks numbered from 0";
      return false;
    }
    tasks->push_back({static_cast<int>(index), rows[i][1], rows[i][2], rows[i][3]});
  }
  return true;
}

bool AppendSubmission(const std::string& path, const Submission& s, std::string* error) {
  // Asked before the stream opens, because opening creates the file and the header would then
  // never be written.
  const bool is_new = !fs::exists(path);
  std::ofstream out(path, std::ios::app);
  if (is_new) out << kJobsHeader << "\n";
  out << s.array_job << "\t" << s.study_job << "\t" << s.indices << "\t" << s.submitted << "\n";
  // Closing flushes the buffer, so a write that fails only then still shows in the stream state
  // tested below.
  out.close();
  if (!out) *error = path + ": cannot be written";
  return static_cast<bool>(out);
}

bool ReadSubmissions(const std::string& path, std::vector<Submission>* submissions, std::string* error) {
  submissions->clear();
  if (!fs::exists(path)) return true;
  std::vector<StrVec> rows;
  if (!ReadBody(path, kJobsHeader, &rows, error)) return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    Submission s;
    if (rows[i].size() != 4 || !ParseLong(rows[i][0], &s.array_job) || !ParseLong(rows[i][1], &s.study_job)) {
      *error = path + ": line " + std::to_string(i + 2) + " is not \"<array job>\t<study job>\t<tasks>\t<time>\"";
      return false;
    }
    s.indices = rows[i][2];
    s.submitted = rows[i][3];
    submissions->push_back(s);
  }
  return true;
}

std::string ArrayList(const std::vector<int>& indices) {
  std::string list;
  // Each pass takes one run, from position i to position j: {1, 3, 4, 5, 9} gives "1", "3-5" and
  // "9". Only neighbours in the vector are joined, so unsorted input gives more pieces.
  for (size_t i = 0; i < indices.size();) {
    size_t j = i;
    while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
    if (!list.empty()) list += ",";
    list += std::to_string(indices[i]);
    if (j > i) list += "-" + std::to_string(indices[j]);
    i = j + 1;
  }
  return list;
}

}  // namespace Cluster
