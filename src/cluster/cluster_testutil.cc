/*
 * Writes the model files that tests load, at the paths the global Config() gives; WriteTextFile is
 * the plain helper that tests also call directly.
 */
#include "cluster/cluster_testutil.h"

#include <filesystem>
#include <fstream>

#include "model/forest_testing.h"
#include "util/config.h"
#include "util/utility.h"

namespace testing_util {

void WriteTinyForest() {
  const Config_& c = *Config();
  // An ofstream creates no folders, so the parent has to exist before the file is written.
  std::filesystem::create_directories(std::filesystem::path(c.btests_fpath).parent_path());
  WriteTextFile(c.btests_fpath, "A 0 0 1 0\n");
  for (int t = 0; t < c.tree_num; ++t) {
    const std::string path = Utility::AddToStr(c.tree_fpath.c_str(), c.test_sub_num, t);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    model_testing::TreeFileBuilder().Header(20, 1, 1).Leaf(Ogre::Vector3(0, -6, 0), 1.0f).WriteTo(path);
  }
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace testing_util
