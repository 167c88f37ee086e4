#!/usr/bin/env bash
# The first command on a fresh machine: installs what is missing, builds,
# makes sure the demo recording and a trained forest exist, and starts the
# live program in demo mode (one frame per key press once tracking begins;
# Esc or q quits).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps

echo "== building (build/) =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target mouse_pose_live mouse_pose

# The programs run from build/ and read ../data/config_data/pose_config.ini.
cd build
config=../data/config_data/pose_config.ini
ini() { sed -n "s/^$1:[[:space:]]*//p" "$config" | head -1; }

data_path=$(ini data_path)
capture_dir="$data_path/$(ini capture_root_dir)/$(ini capture_name)"
first_depth="$capture_dir/$(printf "$(ini top_depth_prefix)" 0)$(ini top_depth_ext)"
syn_dir="$data_path/$(ini gen_root_dir)/$(ini syn_dir)"
btests="$syn_dir/$(ini btests_fname)"
tree_num=$(ini tree_num)
last_tree="$syn_dir/$(ini forest_dir)/$(printf "$(ini tree_fname)" "$(ini test_sub_num)" $((tree_num - 1)))"

if [ ! -f "$first_depth" ]; then
  echo "== generating the demo recording into $capture_dir =="
  if ! ./mouse_pose synth --demo; then
    echo "demo.sh: the demo recording $capture_dir is missing and 'mouse_pose synth --demo' could not make it." >&2
    echo "demo.sh: put a capture (depth_00000.png, color_00000.png, ...) there and run again." >&2
    exit 1
  fi
fi

if [ ! -f "$btests" ] || [ ! -f "$last_tree" ]; then
  echo "== training the forest ($tree_num trees into $syn_dir) =="
  if ! ./mouse_pose train; then
    echo "demo.sh: no trained forest ($btests, $last_tree) and 'mouse_pose train' could not make one." >&2
    exit 1
  fi
fi

if [ -z "${DISPLAY:-}" ]; then
  # ---- Headless fallback: no display server ---------------------------------
  # Batch tracking of the demo recording instead of the window: the same
  # pipeline, its numbers in files and the four panes as a video.
  out_dir="$data_path/$(ini gen_root_dir)/tracked/$(ini capture_name)"
  echo "demo.sh: no DISPLAY, so no window: tracking the demo recording with 'mouse_pose track' instead"
  echo "demo.sh: (for the live window run it on a desktop, or under Xvfb: xvfb-run -a scripts/demo.sh)"
  ./mouse_pose track "$capture_dir" -o "$out_dir" --video
  out_abs=$(cd "$out_dir" && pwd)
  echo "demo.sh: results in $out_abs:"
  echo "  joints.csv, joints.h5   joint positions (mm), pixels and likelihoods per frame"
  echo "  summary.json            frame counts, speed, configuration and forest"
  echo "  trajectory.png          path of the mouse over the cage floor"
  echo "  overlay.avi             the live program's four panes for every tracked frame"
  exit 0
  # ---- end of headless fallback ---------------------------------------------
fi

echo "== mouse_pose_live (demo mode; a key per frame once tracking, Esc or q quits) =="
exec ./mouse_pose_live
