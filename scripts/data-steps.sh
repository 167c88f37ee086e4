# shellcheck shell=bash
# Shared by make-demo-data and make-bench-data (sourced, from the project
# root): their options, the tool they run and what a configuration names.
# $force and $build are set here for the calling script.
# shellcheck disable=SC2034

# Reads [--force] [--build DIR] into $force and $build; --help prints lines
# 2 to $2 of the calling script $1.
parse_data_args() {
  local script=$1 help_end=$2
  shift 2
  force=0
  build=build
  while [ $# -gt 0 ]; do
    case "$1" in
      --force) force=1 ;;
      --build) build=$2; shift ;;
      -h|--help) sed -n "2,${help_end}p" "$script" | sed 's/^# \{0,1\}//'; exit 0 ;;
      *) echo "$(basename "$script"): unknown argument $1" >&2; exit 1 ;;
    esac
    shift
  done
  if [ ! -x "$build/mouse_pose" ]; then
    echo "$(basename "$script"): $build/mouse_pose not found; build it first: cmake --build $build --target mouse_pose" >&2
    exit 1
  fi
}

# The value of key $1 in the configuration file $config (set by the caller).
# shellcheck disable=SC2154
ini() { sed -n "s/^$1:[[:space:]]*//p" "$config" | head -1; }

# The data directory the configuration $config names, as an absolute path:
# a relative data_path is taken from the configuration file's folder, as the
# programs take it.
data_root() {
  local path
  path=$(ini data_path)
  case "$path" in
    /*) echo "$path" ;;
    *) (cd "$(dirname "$config")" && cd "$path" && pwd) ;;
  esac
}

# True when the binary-test file, every tree file and the body models of
# the forest the configuration $config names exist under the data directory $1.
forest_present() {
  local syn
  syn="$1/$(ini gen_root_dir)/$(ini syn_dir)"
  [ -f "$syn/$(ini btests_fname)" ] || return 1
  local tree_fmt t
  tree_fmt="$syn/$(ini forest_dir)/$(ini tree_fname)"
  for ((t = 0; t < $(ini tree_num); t++)); do
    # shellcheck disable=SC2059
    [ -f "$(printf "$tree_fmt" "$(ini test_sub_num)" "$t")" ] || return 1
  done
  # A forest trained before its end classifier, height model and curl model existed is trained again.
  local model
  for model in end_classifier height_model curl_model; do
    [ -f "$syn/$(ini forest_dir)/$model.yml" ] || return 1
  done
}
