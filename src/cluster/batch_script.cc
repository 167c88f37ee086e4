/*
 * Turns one SubmitOptions into the text of a study's two batch scripts and into argument lists for
 * sbatch and for the program. Nothing is written or run here; the functions only build and return
 * strings. Options common to both jobs pass through one helper, which serves the scripts'
 * directive lines and the command-line overrides alike, and a second helper lays out either
 * script. The builders insert option values without checking them, so CheckSubmitOptions has to
 * accept the options first.
 */
#include "cluster/batch_script.h"

#include "cluster/process.h"

namespace Cluster {

namespace {

// An #SBATCH value: sbatch splits these lines at blanks unless quoted.
std::string DirectiveValue(const std::string& value) {
  return value.find_first_of(" \t") == std::string::npos ? value : "\"" + value + "\"";
}

// The options every job of the study shares, as sbatch words.
StrVec SiteOptions(const SubmitOptions& options, bool with_cores) {
  // Empty strings and a zero core count add nothing, so the site's defaults hold. The scripts pass
  // with_cores false because each writes its own --cpus-per-task line.
  StrVec args;
  if (!options.partition.empty()) args.push_back("--partition=" + options.partition);
  if (!options.account.empty()) args.push_back("--account=" + options.account);
  if (!options.time_limit.empty()) args.push_back("--time=" + options.time_limit);
  if (!options.memory.empty()) args.push_back("--mem=" + options.memory);
  if (with_cores && options.cores > 0) args.push_back("--cpus-per-task=" + std::to_string(options.cores));
  for (const std::string& arg : options.sbatch_args) args.push_back(arg);
  return args;
}

// `command` is shell text: quoted words, perhaps followed by expansions;
// `before`, lines run first.
std::string Script(const StrVec& directives, const SubmitOptions& options, const std::string& command,
                   const std::string& what, const std::string& before = "") {
  std::string text = "#!/bin/bash\n# " + what +
                     "\n# Written by `mouse_pose cluster submit`; see README, \"Running on a cluster\".\n";
  // Directives go ahead of the setup lines because sbatch stops looking for them at the first
  // command.
  for (const std::string& d : directives) text += "#SBATCH " + d + "\n";
  for (const std::string& line : options.setup) text += line + "\n";
  // With exec the program replaces the shell, so its exit status becomes the script's. `before`
  // must bring its own line break.
  return text + before + "exec " + command + "\n";
}

StrVec ProgramWords(const SubmitOptions& options) { return {options.program, "--config", options.config}; }

}  // namespace

bool CheckSubmitOptions(const SubmitOptions& options, std::string* error) {
  for (const std::string& value : {options.partition, options.account, options.time_limit, options.memory}) {
    // A line break would end the #SBATCH line and let the rest start a new one. Empty values pass,
    // as they mean "not given".
    if (value.find_first_of(" \t\n\"") != std::string::npos) {
      *error = "sbatch option value '" + value + "' holds a blank or a quote";
      return false;
    }
  }
  for (const std::string& arg : options.sbatch_args) {
    // The size test refuses "" and a lone "-", and it keeps arg[0] from being read on an empty
    // string.
    if (arg.size() < 2 || arg[0] != '-' || arg.find_first_of("\n\"") != std::string::npos) {
      *error = "extra sbatch argument '" + arg + "' is not one option such as --qos=long";
      return false;
    }
  }
  for (const std::string& line : options.setup) {
    if (line.find('\n') != std::string::npos) {
      *error = "setup line '" + line + "' holds a line break; give each line on its own";
      return false;
    }
  }
  for (const std::string& path : {options.program, options.config, options.workdir}) {
    // Blanks are allowed here, unlike in the values above, since paths are quoted where they are
    // inserted.
    if (path.empty() || path[0] != '/' || path.find_first_of("\n\"") != std::string::npos) {
      *error = "path '" + path + "' is not absolute or holds a line break or a double quote";
      return false;
    }
  }
  return true;
}

std::string ArraySpec(const std::string& indices, int max_running) {
  // "0-4" with a limit of 3 gives "0-4%3"; a limit of 0 leaves the indices as they are.
  return indices + (max_running > 0 ? "%" + std::to_string(max_running) : std::string());
}

// Array indices start at 0, so 5 tasks give 0-4 and a single task gives plain 0.
std::string TrackScript(const StudyLayout& layout, const SubmitOptions& options, int task_count) {
  const int cores = options.cores > 0 ? options.cores : kDefaultCores;
  StrVec directives = {"--job-name=mouse_pose-track",
                       "--array=" + ArraySpec(task_count > 1 ? "0-" + std::to_string(task_count - 1) : "0",
                                              options.max_running),
                       "--ntasks=1",
                       "--cpus-per-task=" + std::to_string(cores),
                       "--output=" + DirectiveValue(layout.TaskLog(-1, -1)),
                       "--chdir=" + DirectiveValue(options.workdir)};
  for (const std::string& arg : SiteOptions(options, false)) directives.push_back(arg);
  StrVec command = ProgramWords(options);
  for (const char* word : {"cluster", "task"}) command.push_back(word);
  command.push_back(layout.out);
  // Expanded by the shell: the task's number and the cores Slurm gave it.
  const std::string expansions =
      " \"$SLURM_ARRAY_TASK_ID\" --threads \"${SLURM_CPUS_PER_TASK:-" + std::to_string(cores) + "}\"";
  // The expansions are added after CommandLine has quoted the words, because the shell would not
  // expand them inside single quotes. The thread count follows Slurm's variable, so a
  // --cpus-per-task override reaches the program without a change to the script; the number after
  // :- counts only when that variable is unset or empty.
  return Script(directives, options, CommandLine(command) + expansions,
                "One task per line of tasks.tsv: tracks that recording.");
}

StrVec StudySummaryCommand(const StudyLayout& layout, const SubmitOptions& options) {
  StrVec command = ProgramWords(options);
  for (const char* word : {"cluster", "status"}) command.push_back(word);
  command.push_back(layout.out);
  command.push_back("--write");
  return command;
}

std::string StudyScript(const StudyLayout& layout, const SubmitOptions& options) {
  StrVec directives = {"--job-name=mouse_pose-study", "--ntasks=1", "--cpus-per-task=1",
                       "--output=" + DirectiveValue(layout.StudyLog()),
                       "--chdir=" + DirectiveValue(options.workdir)};
  // A copy, so that the caller's options keep their memory value.
  SubmitOptions study = options;
  study.memory.clear();  // the table needs little; the tracking's memory need not be reserved for it
  for (const std::string& arg : SiteOptions(study, false)) directives.push_back(arg);
  StrVec summarize = ProgramWords(options);
  for (const std::string& word : {std::string("summarize"), layout.out, std::string("-o"), layout.out + "/study.csv"}) {
    summarize.push_back(word);
  }
  // The status command runs first as an ordinary line and summarize follows through exec. Unless a
  // setup line turns on the shell's exit-on-error, summarize runs even when the status command
  // fails.
  return Script(directives, options, CommandLine(summarize),
                "Runs once every task of the array has ended: writes the tasks' statuses and the study table.",
                CommandLine(StudySummaryCommand(layout, options)) + "\n");
}

// Cores are included here, but only when set above 0, so options that give nothing produce an
// empty list.
StrVec SbatchOverrides(const SubmitOptions& options) { return SiteOptions(options, true); }

}  // namespace Cluster
