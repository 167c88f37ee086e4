// The batch scripts: each option of `cluster submit` lands as the right
// #SBATCH line (or shell line), and a dry run writes the scripts and the
// task list with absolute paths but submits nothing.
#include "cluster/batch_script.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "cluster/study.h"
#include "util/test_config.h"

namespace Cluster {
namespace {

namespace fs = std::filesystem;

// Options that pass CheckSubmitOptions, with the optional fields left unset. The blank in the
// program's path makes every expected command line show the quoting too.
SubmitOptions BaseOptions() {
  SubmitOptions o;
  o.program = "/opt/mouse pose/bin/mouse_pose";
  o.config = "/etc/mp/pose_config.ini";
  o.workdir = "/home/lab/build";
  return o;
}

// getline yields no extra empty entry after the final line break, so back() is the script's last
// real line.
StrVec Lines(const std::string& text) {
  StrVec lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Compares whole lines, so "#SBATCH --array=0-4" is not found in a script that holds "#SBATCH
// --array=0-4%3".
bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text)) {
    if (l == line) return true;
  }
  return false;
}

struct OptionCase {
  // Also the source of the test's name, so it has to stay unique once its punctuation is replaced.
  const char* what;
  // Applied to a fresh BaseOptions, so a case states only what it changes.
  std::function<void(SubmitOptions*)> set;
  StrVec track_lines;   // lines the track script must hold
  StrVec study_lines;   // lines the study script must hold
  StrVec absent_lines;  // lines the study script must not hold
};

// The expected lines assume the study directory /data/study and the five tasks that the test body
// passes, hence 0-4. Single quotes appear around the program alone, as the other words need none.
// The %a, %A and %j in the log names are Slurm's own patterns, filled in when a job runs.
const OptionCase kOptionCases[] = {
    {"defaults", [](SubmitOptions*) {},
     {"#SBATCH --array=0-4", "#SBATCH --cpus-per-task=1", "#SBATCH --ntasks=1",
      "#SBATCH --output=/data/study/cluster/logs/task-%a_job-%A.log", "#SBATCH --chdir=/home/lab/build",
      "exec '/opt/mouse pose/bin/mouse_pose' --config /etc/mp/pose_config.ini cluster task /data/study "
      "\"$SLURM_ARRAY_TASK_ID\" --threads \"${SLURM_CPUS_PER_TASK:-1}\""},
     {"#SBATCH --output=/data/study/cluster/logs/study_job-%j.log",
      "'/opt/mouse pose/bin/mouse_pose' --config /etc/mp/pose_config.ini cluster status /data/study --write",
      "exec '/opt/mouse pose/bin/mouse_pose' --config /etc/mp/pose_config.ini summarize /data/study -o "
      "/data/study/study.csv"},
     {}},
    {"partition", [](SubmitOptions* o) { o->partition = "short"; }, {"#SBATCH --partition=short"},
     {"#SBATCH --partition=short"}, {}},
    {"account", [](SubmitOptions* o) { o->account = "lab42"; }, {"#SBATCH --account=lab42"},
     {"#SBATCH --account=lab42"}, {}},
    {"time limit", [](SubmitOptions* o) { o->time_limit = "1-02:00:00"; }, {"#SBATCH --time=1-02:00:00"},
     {"#SBATCH --time=1-02:00:00"}, {}},
    {"memory, for the tracking only", [](SubmitOptions* o) { o->memory = "6G"; }, {"#SBATCH --mem=6G"}, {},
     {"#SBATCH --mem=6G"}},
    {"cores", [](SubmitOptions* o) { o->cores = 8; },
     {"#SBATCH --cpus-per-task=8",
      "exec '/opt/mouse pose/bin/mouse_pose' --config /etc/mp/pose_config.ini cluster task /data/study "
      "\"$SLURM_ARRAY_TASK_ID\" --threads \"${SLURM_CPUS_PER_TASK:-8}\""},
     {"#SBATCH --cpus-per-task=1"}, {}},
    {"tasks at once", [](SubmitOptions* o) { o->max_running = 3; }, {"#SBATCH --array=0-4%3"}, {}, {}},
    {"extra sbatch arguments", [](SubmitOptions* o) { o->sbatch_args = {"--qos=long", "--constraint=avx512"}; },
     {"#SBATCH --qos=long", "#SBATCH --constraint=avx512"}, {"#SBATCH --qos=long"}, {}},
    {"setup lines, in order before the program",
     [](SubmitOptions* o) { o->setup = {"module load hdf5", "export OMP_NUM_THREADS=1"}; },
     {"module load hdf5", "export OMP_NUM_THREADS=1"}, {"module load hdf5"}, {}},
    {"a working directory with a blank", [](SubmitOptions* o) { o->workdir = "/home/lab/my build"; },
     {"#SBATCH --chdir=\"/home/lab/my build\""}, {"#SBATCH --chdir=\"/home/lab/my build\""}, {}},
};

class ScriptOptionTest : public ::testing::TestWithParam<OptionCase> {};

// Builds both scripts from one changed option, looks for that case's lines, then checks the layout
// that every script must keep whatever the option.
TEST_P(ScriptOptionTest, LandsInTheScripts) {
  SubmitOptions options = BaseOptions();
  GetParam().set(&options);
  const StudyLayout layout("/data/study");
  const std::string track = TrackScript(layout, options, 5);
  const std::string study = StudyScript(layout, options);
  for (const std::string& line : GetParam().track_lines) EXPECT_TRUE(HasLine(track, line)) << line << "\n" << track;
  for (const std::string& line : GetParam().study_lines) EXPECT_TRUE(HasLine(study, line)) << line << "\n" << study;
  for (const std::string& line : GetParam().absent_lines) EXPECT_FALSE(HasLine(study, line)) << line;
  // A shell script whose scheduler lines all come before the first command
  // (sbatch stops reading #SBATCH lines there), ending in the program.
  for (const std::string* script : {&track, &study}) {
    const StrVec lines = Lines(*script);
    ASSERT_EQ("#!/bin/bash", lines.front());
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    EXPECT_EQ(0u, lines.back().rfind("exec ", 0));
    // lines.size() stands for "no command found yet". In the default track script the directives
    // take indices 3 to 8 and exec is at 9, so 8 < 9 holds.
    size_t last_directive = 0, first_command = lines.size();
    for (size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].rfind("#SBATCH ", 0) == 0) last_directive = i;
      // The second condition keeps the first command's index; without it, later setup lines and
      // exec would overwrite it.
      if (lines[i][0] != '#' && first_command == lines.size()) first_command = i;
    }
    EXPECT_LT(last_directive, first_command) << *script;
  }
}

INSTANTIATE_TEST_SUITE_P(Options, ScriptOptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "time limit" becomes time_limit.
                           for (const char* c = info.param.what; *c; ++c) name += isalnum(*c) ? *c : '_';
                           return name;
                         });

// A single task must give index 0 and not a range. The overrides start empty and then list just
// what was set, in SiteOptions' order: time, cores, extra arguments.
TEST(BatchScriptTest, SingleTaskArrayAndOverrides) {
  SubmitOptions options = BaseOptions();
  EXPECT_TRUE(HasLine(TrackScript(StudyLayout("/s"), options, 1), "#SBATCH --array=0"));
  EXPECT_EQ("2,5-7%2", ArraySpec("2,5-7", 2));
  EXPECT_TRUE(SbatchOverrides(options).empty());  // nothing given, the script's lines stay
  options.time_limit = "90";
  options.cores = 4;
  options.sbatch_args = {"--qos=long"};
  EXPECT_EQ((StrVec{"--time=90", "--cpus-per-task=4", "--qos=long"}), SbatchOverrides(options));
}

// Each entry spoils one field of otherwise valid options, and between them they reach all four
// loops of CheckSubmitOptions.
TEST(BatchScriptTest, RejectsWhatTheScriptCannotHold) {
  const std::function<void(SubmitOptions*)> bad[] = {
      [](SubmitOptions* o) { o->partition = "a b"; },
      [](SubmitOptions* o) { o->time_limit = "1\n#SBATCH --x"; },
      [](SubmitOptions* o) { o->sbatch_args = {"qos=long"}; },
      [](SubmitOptions* o) { o->sbatch_args = {"--comment=\"x\""}; },
      [](SubmitOptions* o) { o->setup = {"module load a\nmodule load b"}; },
      [](SubmitOptions* o) { o->program = "bin/mouse_pose"; },
      [](SubmitOptions* o) { o->config = ""; },
  };
  for (const auto& set : bad) {
    SubmitOptions options = BaseOptions();
    set(&options);
    std::string error;
    EXPECT_FALSE(CheckSubmitOptions(options, &error));
    // The message matters as much as the result, since it is what tells the user which value to
    // change.
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  // The control case: the unchanged base is accepted, so each refusal above comes from the one
  // field that was altered.
  EXPECT_TRUE(CheckSubmitOptions(BaseOptions(), &error)) << error;
}

TEST(BatchScriptTest, DryRunWritesScriptsAndTaskListOnly) {
  const std::string root = testing_util::MakeTempDir();
  // Two recordings share the name cage1 under different days, which forces the output directories
  // to be told apart.
  for (const char* name : {"day1/cage1", "day2/cage1", "day1/cage2"}) fs::create_directories(root + "/" + name);
  const std::string cwd = fs::current_path();
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // because a failing ASSERT returns at once and would leave later tests in the temporary
  // directory.
  fs::current_path(root);  // recordings and OUT given relative to here
  SubmitOptions options = BaseOptions();
  // The second recording is given with a trailing slash, which must be gone from the path in the
  // task list.
  const int status = SubmitStudy({"day1/cage1", "day2/cage1/", "day1/cage2"}, "out", options, true);
  fs::current_path(cwd);
  ASSERT_EQ(0, status);
  const StudyLayout layout(root + "/out");
  std::vector<Task> tasks;
  std::string error;
  ASSERT_TRUE(ReadTasks(layout.tasks, &tasks, &error)) << error;
  ASSERT_EQ(3u, tasks.size());
  EXPECT_EQ(root + "/day2/cage1", tasks[1].recording);
  // The second cage1 gets the suffix _2, so its results do not land in the first one's directory.
  EXPECT_EQ(root + "/out/cage1_2", tasks[1].output_dir);
  EXPECT_EQ("cage2", tasks[2].name);
  std::ifstream in(layout.track_script);
  std::stringstream track;
  track << in.rdbuf();
  // Three recordings give indices 0 to 2, which must match the lines of the task list.
  EXPECT_TRUE(HasLine(track.str(), "#SBATCH --array=0-2")) << track.str();
  EXPECT_TRUE(HasLine(track.str(), "#SBATCH --output=" + layout.TaskLog(-1, -1)));
  struct stat st;
  ASSERT_EQ(0, stat(layout.track_script.c_str(), &st));
  // The owner's execute bit must be set on the written track script.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_TRUE(fs::is_regular_file(layout.study_script));
  EXPECT_TRUE(fs::is_directory(layout.logs));
  EXPECT_FALSE(fs::exists(layout.jobs));  // nothing submitted
}

// A recording that does not exist must fail the submission even in a dry run, name the path on
// stderr and leave no task list behind.
TEST(BatchScriptTest, SubmitNamesAMissingRecording) {
  const std::string root = testing_util::MakeTempDir();
  // Capturing has to start before the call; GetCapturedStderr ends it and returns the text.
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, SubmitStudy({root + "/absent"}, root + "/out", BaseOptions(), true));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(root + "/absent"));
  EXPECT_FALSE(fs::exists(root + "/out/cluster/tasks.tsv"));
}

}  // namespace
}  // namespace Cluster
