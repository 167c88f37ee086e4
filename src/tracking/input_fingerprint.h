// What a recording's outputs were made from, kept in its summary.json so that a
// later run can tell whether tracking it again would give anything new: the
// recording's files, the forest, the configuration and the options that change
// the results.
//
// Recording files are taken by name, size and modification time, not content:
// a 30-minute recording is some 20 GB, and hashing it would cost more than a
// minute of reading per recording on every check, while a stat of each file is
// cheap. Copying a recording without keeping times therefore counts as a
// change (it is tracked again, the safe side). The forest (tens of MB) and the
// configuration are hashed whole (SHA-256), so a retrained forest or an edited
// configuration always counts, whatever their times.
//
// The program enters by kResultsVersion: outputs made by a program that
// computed other results from the same inputs never count as up to date.
#ifndef MOUSE_POSE_TRACKING_INPUT_FINGERPRINT_H_
#define MOUSE_POSE_TRACKING_INPUT_FINGERPRINT_H_

#include <string>

#include <nlohmann/json.hpp>

#include "tracking/tracker.h"

namespace Tracking {

// What track computes from given inputs and options, as a number. Raise it
// with every change that makes track write other results for the same inputs
// (the estimates, the orientation pass, the analysis), so that a study
// submitted again after an upgrade tracks its recordings again instead of
// keeping the older program's results, and --resume does not take over the
// rows an older program saved. 2: the orientation pass fades the shape cues
// of a raised body. 3: a visible tail's joints put on it (thin parts
// included), the fading held after a raised frame, an unseen tail placed on
// the body's curve, and the higher end counted as the head on a raised body.
// 4: the head end of each frame from the forest's end classifier. 5: the
// ends cut apart at spine_mid, the joints' heights from the forest's height
// model, and a rearing mouse's unseen tail straight back from the nose. 6: a
// head curled round to the flank placed by the forest's curl model.
constexpr int kResultsVersion = 6;

// The fingerprint of tracking `recording_dir` with `options` and the forest
// named by Config(). A file that cannot be read enters as such (it never
// matches a readable one), so the function itself never fails.
nlohmann::json InputFingerprint(const std::string& recording_dir, const TrackOptions& options);

// True when `summary` (a parsed summary.json) says its recording was tracked
// completely (status "ok") from inputs with exactly this fingerprint.
bool TrackedFromSameInputs(const nlohmann::json& summary, const nlohmann::json& fingerprint);

// SHA-256 of a file's bytes in hex; empty when it cannot be read.
std::string FileSha256(const std::string& path);

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_INPUT_FINGERPRINT_H_
