// The files of the forest the configuration names: the binary-test file and
// tree_num tree files. Commands that need a trained forest check them first,
// so a missing one is named with the way to make it instead of failing
// halfway through loading.
#ifndef MOUSE_POSE_MODEL_FOREST_FILES_H_
#define MOUSE_POSE_MODEL_FOREST_FILES_H_

#include <string>
#include <vector>

// The binary-test file, then the tree files, as Config() names them.
std::vector<std::string> ForestFiles();

// Empty when every forest file exists; else a message naming the first
// missing one and how to make the forest.
std::string MissingForestMessage();

#endif  // MOUSE_POSE_MODEL_FOREST_FILES_H_
