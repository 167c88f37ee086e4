/*
 * Turns one ini file into the program's settings: file and folder paths, file name patterns,
 * numbers and per-joint tables, held in a single Config_ object that Config() hands out. Read
 * resets the object, loads the file and runs a fixed chain of steps, each filling its own group of
 * fields. Later steps build on strings left by earlier ones: data_path is the root of the paths,
 * and capture_path, gen_capture_path and syn_path_ are extended further down the chain. Besides
 * filling fields, several steps create the folders they name, so reading a configuration also
 * changes the disk.
 */
#include "util/config.h"

#include <filesystem>

#include "skeleton/mouse.h"
#include "util/utility.h"

// A relative path, so opening it depends on the working directory of the process, whereas a
// relative data_path inside the file is resolved against the folder of the file.
const char* const kDefaultConfigPath = "../data/config_data/pose_config.ini";

// The instance is built on the first call, and that construction is thread-safe by the language.
// Read later rewrites the fields without a lock, so let it finish before other threads use them.
Config_* Config() {
  static Config_ instance;
  return &instance;
}

namespace {

// `value` from the folder of the file at config_path, written the short way
// ("../data/config_data/.." is "../data"); an absolute value as it stands.
std::string FromConfigFolder(const std::string& config_path, const std::string& value) {
  namespace fs = std::filesystem;
  // An empty value stays empty instead of turning into the configuration folder itself.
  if (value.empty() || fs::path(value).is_absolute()) return value;
  // The normalization works on the text alone and never asks the disk, so a folder followed by
  // ".." cancels out even if that folder is a symbolic link or does not exist.
  std::string joined = (fs::path(config_path).parent_path() / value).lexically_normal().string();
  // Normalizing "../data/config_data/.." leaves "../data/", and the callers add their own "/". The
  // slash is therefore dropped, unless the value itself ended in one; the size test keeps a bare
  // "/" intact.
  if (joined.size() > 1 && joined.back() == '/' && value.back() != '/') joined.pop_back();
  return joined.empty() ? "." : joined;
}

}  // namespace

// May be called again: assigning a fresh Config_ drops what an earlier file set, so an optional
// key missing from the new file falls back to its default. The object is overwritten in place, so
// pointers obtained from Config() remain valid.
void Config_::Read(const std::string& path) {
  const std::string file = path;  // path may name a string of this object
  *this = Config_();
  ini_reader.Read(file);
  // Has to be set after the reset, which would clear it, and before ReadCapturePaths, which
  // resolves data_path against it.
  config_path_ = file;
  // The steps ask for their keys in this order: with several keys missing,
  // the first one asked for is reported, after the directories of the steps
  // before it have been created.
  ReadCapturePaths();
  ReadGeneratedPaths();
  ReadModelPaths();
  ReadCalibrationNames();
  ReadTrainingFiles();
  ReadNumbers();
  ReadForestPaths();
  ReadCapturePatterns();
  ReadSyntheticPatterns();
  ReadOutputPatterns();
  ReadJointToPaper();
  ReadLambda();
  ReadJointToOGRE();
  ReadConnectBefore();
}

// Runs first because it sets data_path and capture_name, which the following steps use. With
// data_path "../data", root folder "captures" and name "m1", capture_path becomes
// "../data/captures/m1".
void Config_::ReadCapturePaths() {
  const IniReader& ini = ini_reader;
  data_path = FromConfigFolder(config_path_, ini.GetStr("data_path"));
  capture_root_dir = ini.GetStr("capture_root_dir");
  capture_name = ini.GetStr("capture_name");
  capture_root_path = data_path + "/" + capture_root_dir;
  capture_path = capture_root_path + "/" + capture_name;
  live_capture_name = ini.GetStr("live_capture_name");
  live_capture_path = capture_root_path + "/" + live_capture_name;
  const std::string live_calib_dir = ini.GetStr("live_calib_dir");
  // The capture folder comes before the calibration folder inside it. Only these live folders are
  // created here; capture_path is composed but not created.
  Utility::MakeDir(live_capture_path);
  Utility::MakeDir(live_capture_path + "/" + live_calib_dir);
  live_chessboard_fpath = live_capture_path + "/" + live_calib_dir + "/" + ini.GetStr("live_chessboard_fname");
}

void Config_::ReadGeneratedPaths() {
  const IniReader& ini = ini_reader;
  const std::string gen_root_dir = ini.GetStr("gen_root_dir");
  const std::string syn_dir = ini.GetStr("syn_dir");
  const std::string real_dir = ini.GetStr("real_dir");
  const std::string config_root_dir = ini.GetStr("config_root_dir");
  // Kept in a member because ReadModelPaths needs it for the two error files.
  stats_dir_ = ini.GetStr("stats_dir");
  gen_root_path = data_path + "/" + gen_root_dir;
  // Lies in the configuration tree, not the generated one, and is not created here;
  // ReadForestPaths looks there for the test image list.
  config_capture_path = data_path + "/" + config_root_dir + "/" + capture_name;
  gen_capture_path = gen_root_path + "/" + capture_name;
  syn_path_ = gen_root_path + "/" + syn_dir;
  real_path_ = gen_root_path + "/" + real_dir;
  // The root must come first, since the other three folders lie inside it.
  Utility::MakeDir(gen_root_path);
  Utility::MakeDir(syn_path_);
  Utility::MakeDir(real_path_);
  Utility::MakeDir(gen_capture_path);
}

void Config_::ReadModelPaths() {
  const IniReader& ini = ini_reader;
  const std::string model_dir = ini.GetStr("model_dir");
  model_fpath = data_path + "/" + model_dir + "/" + ini.GetStr("model_fname");
  // Held in a local so that this key is asked for before pose_dir; within one expression the order
  // of the two calls would not be guaranteed.
  const std::string pose_fname = ini.GetStr("pose_fname");
  pose_fpath = data_path + "/" + ini.GetStr("pose_dir") + "/" + pose_fname;
  joint_error_fpath = data_path + "/" + stats_dir_ + "/" + ini.GetStr("joint_error_fname");
  pose_error_fpath = data_path + "/" + stats_dir_ + "/" + ini.GetStr("pose_error_fname");
  const std::string mesh_path = data_path + "/" + model_dir + "/" + ini.GetStr("mesh_dir");
  ogre_resources_fpath = mesh_path + "/" + ini.GetStr("ogre_resources_fname");
  ogre_plugins_fpath = mesh_path + "/" + ini.GetStr("ogre_plugins_fname");
  ogre_cfg_fpath = mesh_path + "/" + ini.GetStr("ogre_cfg_fname");
  ogre_log_fpath = mesh_path + "/" + ini.GetStr("ogre_log_fname");
}

// These are bare file names with no folder attached, so whoever opens them has to add one.
void Config_::ReadCalibrationNames() {
  const IniReader& ini = ini_reader;
  calib_top_fname = ini.GetStr("calib_top_fname");
  calib_bot_fname = ini.GetStr("calib_bot_fname");
  calib_top_params_fname = ini.GetStr("calib_top_params_fname");
  calib_bot_params_fname = ini.GetStr("calib_bot_params_fname");
  calib_top_images_fname = ini.GetStr("calib_top_images_fname");
  calib_bot_images_fname = ini.GetStr("calib_bot_images_fname");
  calib_ext_params_fname = ini.GetStr("calib_ext_params_fname");
}

// Needs syn_path_ from ReadGeneratedPaths. The paths are only composed; no file is opened or
// checked here.
void Config_::ReadTrainingFiles() {
  const IniReader& ini = ini_reader;
  const std::string& syn = syn_path_;
  btests_fpath = syn + "/" + ini.GetStr("btests_fname");
  train_btests_result_fpath = syn + "/" + ini.GetStr("train_btests_result_fname");
  train_joint_pos_fpath = syn + "/" + ini.GetStr("train_joint_pos_fname");
  train_pixel_pos_fpath = syn + "/" + ini.GetStr("train_pixel_pos_fname");
  train_limb_length_fpath = syn + "/" + ini.GetStr("train_limb_length_fname");
  train_top_view_matrix_fpath = syn + "/" + ini.GetStr("train_top_view_matrix_fname");
  train_top_proj_matrix_fpath = syn + "/" + ini.GetStr("train_top_proj_matrix_fname");
  train_bot_view_matrix_fpath = syn + "/" + ini.GetStr("train_bot_view_matrix_fname");
  train_bot_proj_matrix_fpath = syn + "/" + ini.GetStr("train_bot_proj_matrix_fname");
  test_joint_pos_fpath = syn + "/" + ini.GetStr("test_joint_pos_fname");
  test_top_view_matrix_fpath = syn + "/" + ini.GetStr("test_top_view_matrix_fname");
  test_top_proj_matrix_fpath = syn + "/" + ini.GetStr("test_top_proj_matrix_fname");
  test_bot_view_matrix_fpath = syn + "/" + ini.GetStr("test_bot_view_matrix_fname");
  test_bot_proj_matrix_fpath = syn + "/" + ini.GetStr("test_bot_proj_matrix_fname");
}

// Uses nothing from the other steps, so its position matters only for which missing key is
// reported first.
void Config_::ReadNumbers() {
  const IniReader& ini = ini_reader;
  patch_size = ini.GetInt("patch_size");
  btest_num = ini.GetInt("btest_num");
  pose_num = ini.GetInt("pose_num");
  patch_sample_num = ini.GetInt("patch_sample_num");
  rot_num = ini.GetInt("rot_num");
  test_sub_num = ini.GetInt("test_sub_num");
  win_width_max = ini.GetInt("win_width_max");
  win_height_max = ini.GetInt("win_height_max");
  win_resize_factor = ini.GetFloat("win_resize_factor");
  paw_len_min = ini.GetInt("paw_len_min");
  paw_len_max = ini.GetInt("paw_len_max");
  paw_len_dilate = ini.GetInt("paw_len_dilate");
  depth_near = ini.GetInt("depth_near");
  depth_far = ini.GetInt("depth_far");
  scale_min = ini.GetFloat("scale_min");
  scale_max = ini.GetFloat("scale_max");
  camera_focal = ini.GetFloat("camera_focal");
  camera_s = ini.GetFloat("camera_s");
  camera_near = ini.GetFloat("camera_near");
  camera_far = ini.GetFloat("camera_far");
  level_max = ini.GetInt("level_max");
  leaf_sample_min = ini.GetInt("leaf_sample_min");
  tree_num = ini.GetInt("tree_num");
  rou = ini.GetInt("rou");
  vote_weight_max = ini.GetFloat("vote_weight_max");
  vote_weight_min = ini.GetFloat("vote_weight_min");
  mshift_bandwidth_sq = ini.GetFloat("mshift_bandwidth_sq");
  // The two area limits are optional: without its key, each keeps the value of a fresh Config_.
  // The numbers above are asked for unconditionally.
  if (ini.Has("mouse_keep_area_min")) mouse_keep_area_min = ini.GetFloat("mouse_keep_area_min");
  if (ini.Has("mouse_find_area_min")) mouse_find_area_min = ini.GetFloat("mouse_find_area_min");
}

void Config_::ReadForestPaths() {
  const IniReader& ini = ini_reader;
  // Sits inside syn_path_, which ReadGeneratedPaths has already created.
  const std::string forest_path = syn_path_ + "/" + ini.GetStr("forest_dir");
  Utility::MakeDir(forest_path);
  tree_fpath = forest_path + "/" + ini.GetStr("tree_fname");
  // The three model files have fixed names rather than keys, so they follow forest_dir and cannot
  // be renamed from the ini file.
  end_classifier_fpath = forest_path + "/end_classifier.yml";
  height_model_fpath = forest_path + "/height_model.yml";
  curl_model_fpath = forest_path + "/curl_model.yml";
  perturb_tree_fpath = forest_path + "/" + ini.GetStr("perturb_tree_fname");
  test_imgs_fpath = config_capture_path + "/" + ini.GetStr("test_imgs_fname");
}

void Config_::ReadCapturePatterns() {
  const IniReader& ini = ini_reader;
  top_depth_prefix = ini.GetStr("top_depth_prefix");
  top_color_prefix = ini.GetStr("top_color_prefix");
  bot_color_prefix = ini.GetStr("bot_color_prefix");
  top_depth_ext = ini.GetStr("top_depth_ext");
  top_color_ext = ini.GetStr("top_color_ext");
  bot_color_ext = ini.GetStr("bot_color_ext");
  // The pattern is kept both as a bare name and, below, joined to capture_path, so a change of
  // prefix or extension reaches both.
  top_depth_fname_fmt = top_depth_prefix + top_depth_ext;
  top_color_fname_fmt = top_color_prefix + top_color_ext;
  bot_color_fname_fmt = bot_color_prefix + bot_color_ext;
  top_depth_fpath_fmt = capture_path + "/" + top_depth_fname_fmt;
  top_color_fpath_fmt = capture_path + "/" + top_color_fname_fmt;
  bot_color_fpath_fmt = capture_path + "/" + bot_color_fname_fmt;
}

void Config_::ReadSyntheticPatterns() {
  const IniReader& ini = ini_reader;
  // One key serves both trees: the synthetic and the real file share a name and differ only in
  // their folder. The same holds for paw_neg_fname.
  syn_paw_pos_rects_fpath = syn_path_ + "/" + ini.GetStr("paw_pos_rects_fname");
  real_paw_pos_rects_fpath = real_path_ + "/" + ini.GetStr("paw_pos_rects_fname");
  syn_paw_neg_fpath = syn_path_ + "/" + ini.GetStr("paw_neg_fname");
  real_paw_neg_fpath = real_path_ + "/" + ini.GetStr("paw_neg_fname");
  const std::string syn_capture_path = syn_path_ + "/" + ini.GetStr("syn_capture_dir");
  Utility::MakeDir(syn_capture_path);

  // The extension of each pattern is asked for before its prefix.
  const std::string syn_top_depth_ext = ini.GetStr("syn_top_depth_ext");
  syn_top_depth_fpath_fmt = syn_capture_path + "/" + ini.GetStr("syn_top_depth_prefix") + syn_top_depth_ext;
  const std::string syn_top_color_ext = ini.GetStr("syn_top_color_ext");
  syn_top_color_fpath_fmt = syn_capture_path + "/" + ini.GetStr("syn_top_color_prefix") + syn_top_color_ext;
  const std::string syn_bot_color_ext = ini.GetStr("syn_bot_color_ext");
  syn_bot_color_fpath_fmt = syn_capture_path + "/" + ini.GetStr("syn_bot_color_prefix") + syn_bot_color_ext;
  const std::string syn_bot_neg_ext = ini.GetStr("syn_bot_neg_ext");
  syn_bot_neg_fpath_fmt = syn_capture_path + "/" + ini.GetStr("syn_bot_neg_prefix") + syn_bot_neg_ext;
  Utility::MakeDir(gen_capture_path);
}

// Builds strings under gen_capture_path only; the subfolder named by out_3d_dir is not created
// here.
void Config_::ReadOutputPatterns() {
  const IniReader& ini = ini_reader;
  const std::string out_3d_ext = ini.GetStr("out_3d_ext");
  const std::string out_3d_prefix = ini.GetStr("out_3d_prefix");
  const std::string out_3d_dir = ini.GetStr("out_3d_dir");
  const std::string side_3d_ext = ini.GetStr("side_3d_ext");
  const std::string side_3d_prefix = ini.GetStr("side_3d_prefix");
  const std::string side_3d_dir = ini.GetStr("out_3d_dir");
  out_3d_fpath_fmt = gen_capture_path + "/" + out_3d_dir + "/" + out_3d_prefix + out_3d_ext;
  side_3d_fpath_fmt = gen_capture_path + "/" + side_3d_dir + "/" + side_3d_prefix + side_3d_ext;
}

// Asks for one key per joint, with the joint index put into the pattern: "lambda_%d" gives
// lambda_0 up to lambda_25 for the 26 joints. Entry j therefore belongs to joint j, and a gap in
// the numbering is a missing key. Clearing first keeps the length at kJointNum when a table is
// read again.
void Config_::ReadTable(const char* pattern, std::vector<int>* table) {
  table->clear();
  for (int j = 0; j < kJointNum; ++j) {
    table->push_back(ini_reader.GetInt(Utility::AddToStr(pattern, j)));
  }
}

void Config_::ReadJointToPaper() { ReadTable("joint_to_paper_%d", &joint_to_paper); }
// Holds kJointNum integers in joint order, whereas OjrTrainOptions::lambda holds kTopJointNum
// floats in GetTopJoints order, so one has to be mapped to the other, not copied.
void Config_::ReadLambda() { ReadTable("lambda_%d", &lambda); }
void Config_::ReadJointToOGRE() { ReadTable("joint_to_ogre_%d", &joint_to_ogre); }
void Config_::ReadConnectBefore() { ReadTable("connect_before_%d", &connect_before); }
