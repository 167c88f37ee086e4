/*
 * Gives every test in the program one shared configuration, loaded once before the first test
 * runs.
 */
#include "toolbox/test_env.h"

#include <gtest/gtest.h>

#include "util/test_config.h"

namespace toolbox_test {
namespace {

class ConfigEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    testing_util::LoadTestConfig({{"train_top_view_matrix_fname", kTopViewPattern},
                                  {"train_top_proj_matrix_fname", kTopProjPattern},
                                  {"train_joint_pos_fname", kJointPosPattern},
                                  {"train_pixel_pos_fname", kPixelPosPattern},
                                  {"train_limb_length_fname", kLimbLengthPattern},
                                  {"test_joint_pos_fname", kTestJointPosName}});
  }
};

// Registering during static initialisation puts the environment in place before RUN_ALL_TESTS,
// which then calls SetUp. Googletest takes ownership of the object, so it is not deleted here.
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ConfigEnvironment);

}  // namespace
}  // namespace toolbox_test
