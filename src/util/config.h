// Config_: the one record of settings, filled at start-up from the INI file
// and only read afterwards, through Config(). Besides copying keys, Read
// builds the full paths (joined with "/" as they stand) and creates the output
// directories. Every read starts from an empty record: nothing of an earlier
// read survives it, so reading another file (or the same one again) gives
// exactly what a first read of it gives. Every key is required; a missing one
// (or a missing file) prints its name and ends the process with status 1.
//
// The class name and the per-table readers are part of the system's interface
// (the tools and the tests read tables one by one); each table reader replaces
// its table.
#ifndef MOUSE_POSE_UTIL_CONFIG_H_
#define MOUSE_POSE_UTIL_CONFIG_H_

#include <string>
#include <vector>

#include "util/ini_reader.h"

// Default of mouse_keep_area_min, measured on synthetic rearing mice and
// noisy empty cages (see the README).
constexpr float kDefaultMouseKeepAreaMin = 150;
// Default of mouse_find_area_min: a juvenile mouse (45 mm of visible body)
// covers about 450 pixels at 820 mm and 400 at 870 mm, and no empty cage's
// noise reached 150 pixels (see the README).
constexpr float kDefaultMouseFindAreaMin = 300;

class Config_ {
 public:
  Config_() = default;
  ~Config_() = default;

  // Replaces everything with the contents of the file at path. A relative
  // data_path is taken from the file's folder, so a configuration works from
  // any working directory (the shipped one says "..": its data folder).
  void Read(const std::string& path);
  // Each replaces its table with the kJointNum values <table>_0 ... of the
  // file last read.
  void ReadJointToPaper();
  void ReadLambda();
  void ReadJointToOGRE();
  void ReadConnectBefore();

  std::string data_path;
  std::string capture_root_dir;
  std::string capture_name;
  std::string capture_root_path;
  std::string capture_path;
  std::string live_capture_name;
  std::string live_capture_path;
  std::string live_chessboard_fpath;
  std::string gen_root_path;
  std::string config_capture_path;
  std::string gen_capture_path;
  std::string model_fpath;
  std::string ogre_resources_fpath;
  std::string ogre_plugins_fpath;
  std::string ogre_cfg_fpath;
  std::string ogre_log_fpath;
  std::string pose_fpath;
  std::string joint_error_fpath;
  std::string pose_error_fpath;
  std::string btests_fpath;
  std::string train_btests_result_fpath;
  std::string train_joint_pos_fpath;
  std::string train_pixel_pos_fpath;
  std::string train_limb_length_fpath;
  std::string train_top_view_matrix_fpath;
  std::string train_top_proj_matrix_fpath;
  std::string train_bot_view_matrix_fpath;
  std::string train_bot_proj_matrix_fpath;
  std::string test_joint_pos_fpath;
  std::string test_top_view_matrix_fpath;
  std::string test_top_proj_matrix_fpath;
  std::string test_bot_view_matrix_fpath;
  std::string test_bot_proj_matrix_fpath;
  std::string calib_top_fname;
  std::string calib_bot_fname;
  std::string calib_top_params_fname;
  std::string calib_bot_params_fname;
  std::string calib_top_images_fname;
  std::string calib_bot_images_fname;
  std::string calib_ext_params_fname;

  int patch_size = 0;
  int btest_num = 0;
  int pose_num = 0;
  int patch_sample_num = 0;
  int rot_num = 0;
  int test_sub_num = 0;
  int win_width_max = 0;
  int win_height_max = 0;
  float win_resize_factor = 0;
  int paw_len_min = 0;
  int paw_len_max = 0;
  int paw_len_dilate = 0;
  int depth_near = 0;
  int depth_far = 0;
  float scale_min = 0;
  float scale_max = 0;
  float camera_focal = 0;
  float camera_s = 0;
  float camera_near = 0;
  float camera_far = 0;
  int level_max = 0;
  int leaf_sample_min = 0;
  int tree_num = 0;
  int rou = 0;
  float vote_weight_max = 0;
  float vote_weight_min = 0;
  float mshift_bandwidth_sq = 0;
  // Smallest region (square pixels) still taken for a mouse that was found,
  // in batch tracking, evaluation and training (localization/mouse_follower.h).
  // Optional key; older configurations get the default.
  float mouse_keep_area_min = kDefaultMouseKeepAreaMin;
  // The region area (square pixels) that finds a mouse there, in batch
  // tracking and evaluation; the live program keeps the localizer's own 500.
  // Optional key; older configurations get the default.
  float mouse_find_area_min = kDefaultMouseFindAreaMin;

  std::string tree_fpath;
  // The forest's end classifier (estimation/end_classifier.h), beside its trees.
  std::string end_classifier_fpath;
  // The forest's height model (estimation/height_model.h), beside its trees.
  std::string height_model_fpath;
  // The forest's curl model (estimation/curl_model.h), beside its trees.
  std::string curl_model_fpath;
  std::string perturb_tree_fpath;
  std::string test_imgs_fpath;
  std::string top_depth_prefix;
  std::string top_color_prefix;
  std::string bot_color_prefix;
  std::string top_depth_ext;
  std::string top_color_ext;
  std::string bot_color_ext;
  std::string top_depth_fname_fmt;
  std::string top_color_fname_fmt;
  std::string bot_color_fname_fmt;
  std::string top_depth_fpath_fmt;
  std::string top_color_fpath_fmt;
  std::string bot_color_fpath_fmt;
  std::string syn_paw_pos_rects_fpath;
  std::string real_paw_pos_rects_fpath;
  std::string syn_paw_neg_fpath;
  std::string real_paw_neg_fpath;
  std::string syn_top_depth_fpath_fmt;
  std::string syn_top_color_fpath_fmt;
  std::string syn_bot_color_fpath_fmt;
  std::string syn_bot_neg_fpath_fmt;
  std::string out_3d_fpath_fmt;
  std::string side_3d_fpath_fmt;

  std::vector<int> joint_to_paper;
  std::vector<int> lambda;
  std::vector<int> joint_to_ogre;
  std::vector<int> connect_before;

  IniReader ini_reader;

 private:
  std::string config_path_;  // the file last read
  // The steps of Read, in the order they ask for their keys.
  void ReadCapturePaths();
  void ReadGeneratedPaths();
  void ReadModelPaths();
  void ReadCalibrationNames();
  void ReadTrainingFiles();
  void ReadNumbers();
  void ReadForestPaths();
  void ReadCapturePatterns();
  void ReadSyntheticPatterns();
  void ReadOutputPatterns();
  void ReadTable(const char* pattern, std::vector<int>* table);

  // Folders the steps share, set by ReadGeneratedPaths.
  std::string stats_dir_;
  std::string syn_path_;
  std::string real_path_;
};

// The one shared instance, created on first call.
Config_* Config();

// Where the programs look for the configuration, relative to the working directory.
extern const char* const kDefaultConfigPath;

#endif  // MOUSE_POSE_UTIL_CONFIG_H_
