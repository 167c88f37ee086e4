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
config=data/config_data/pose_config.ini
# shellcheck source=scripts/data-steps.sh
. scripts/data-steps.sh
data_path=$(data_root)
capture_dir="$data_path/$(ini capture_root_dir)/$(ini capture_name)"

if ! ./scripts/make-demo-data; then
  echo "demo.sh: could not make the demo recording ($capture_dir) or train the demo forest; see the messages above." >&2
  exit 1
fi
cd build

if [ -z "${DISPLAY:-}" ]; then
  # ---- Headless fallback: no display server ---------------------------------
  # Batch tracking of the demo recording instead of the window: the same
  # pipeline, its numbers in files, a report and a review video.
  out_dir="$data_path/$(ini gen_root_dir)/tracked/$(ini capture_name)"
  echo "demo.sh: no DISPLAY, so no window: tracking the demo recording with 'mouse_pose track' instead"
  echo "demo.sh: (for the live window run it on a desktop, or under Xvfb: xvfb-run -a scripts/demo.sh)"
  ./mouse_pose track "$capture_dir" -o "$out_dir" --video
  out_abs=$(cd "$out_dir" && pwd)
  echo "demo.sh: results in $out_abs:"
  echo "  joints.csv, joints.h5   joint positions (mm), pixels and likelihoods per frame"
  echo "  joints_filtered.csv     the same joints filtered (outliers and gaps, smoothed)"
  echo "  measures.csv            behaviour measures per frame (speed, heading, rearing, ...)"
  echo "  summary.json, .csv      the recording's figures, frame counts, configuration and forest"
  echo "  report.html             the figures and pictures on one page (opens offline)"
  echo "  overlay.mp4             the estimated skeleton on the colour and depth images"
  exit 0
  # ---- end of headless fallback ---------------------------------------------
fi

echo "== mouse_pose_live (demo mode; a key per frame once tracking, Esc or q quits) =="
exec ./mouse_pose_live
