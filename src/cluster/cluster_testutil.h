// Test support for the cluster subsystem: a tiny forest that the real
// estimator can load (every tree one leaf voting a fixed offset), so a test
// can track a generated recording in seconds.
#ifndef MOUSE_POSE_CLUSTER_CLUSTER_TESTUTIL_H_
#define MOUSE_POSE_CLUSTER_CLUSTER_TESTUTIL_H_

#include <string>

namespace testing_util {

// Writes the tests file and Config()->tree_num one-leaf trees at the paths
// Config() names (folders created).
void WriteTinyForest();

// Replaces a file's bytes with `text`, keeping nothing of it.
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace testing_util

#endif  // MOUSE_POSE_CLUSTER_CLUSTER_TESTUTIL_H_
