#include "util/image_file.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "util/test_config.h"

namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Frames in each format a camera's frames come in read as OpenCV reads them.
TEST(ImageFileTest, FrameFormatsAreRead) {
  const std::string dir = testing_util::MakeTempDir();
  cv::Mat depth(6, 8, CV_16UC1), colour(6, 8, CV_8UC3);
  cv::randu(depth, 0, 4000);
  cv::randu(colour, 0, 255);
  const struct {
    const char* name;
    const cv::Mat& image;
    int flags;
  } cases[] = {{"d.png", depth, cv::IMREAD_ANYDEPTH},  {"d.tiff", depth, cv::IMREAD_ANYDEPTH},
               {"d.pgm", depth, cv::IMREAD_ANYDEPTH},  {"c.png", colour, cv::IMREAD_COLOR},
               {"c.bmp", colour, cv::IMREAD_COLOR},    {"c.ppm", colour, cv::IMREAD_COLOR},
               {"c.jpg", colour, cv::IMREAD_COLOR}};
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    ASSERT_TRUE(cv::imwrite(path, c.image)) << c.name;
    const cv::Mat read = ReadFrameImage(path, c.flags), expected = cv::imread(path, c.flags);
    ASSERT_FALSE(read.empty()) << c.name;
    EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0) << c.name;
  }
}

// Files of other formats never reach OpenCV. The first case, found by
// fuzzing, is a truncated DICOM file: OpenCV's DICOM decoder asserts on it and
// ended the program.
TEST(ImageFileTest, OtherFilesReadAsNoImage) {
  const std::string dir = testing_util::MakeTempDir();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated DICOM", std::string(128, '\xff') + "DICM\">>"},
      {"JPEG 2000", std::string("\0\0\0\x0cjP  \r\n\x87\n", 12) + std::string(40, '\0')},
      {"OpenEXR", std::string("\x76\x2f\x31\x01", 4) + std::string(40, '\0')},
      {"text", "depth 820 mm\n"},
      {"empty", ""},
      {"PNG cut after its signature", "\x89PNG\r\n\x1a\n"},
      // Found by fuzzing: no blank after the PNM magic, so OpenCV passed the
      // file on to its DICOM decoder, which asserted.
      {"PNM magic without a blank, DICOM's mark at byte 128", "P15" + std::string(125, '\xd5') + "DICM5\x05W"},
      {"PNM with DICOM's mark at byte 128", "P5 " + std::string(125, '\xd5') + "DICM5\x05W"},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/frame.png";
    WriteBytes(path, c.bytes);
    EXPECT_TRUE(ReadFrameImage(path, cv::IMREAD_ANYDEPTH).empty()) << c.what;
    EXPECT_TRUE(ReadFrameImage(path, cv::IMREAD_COLOR).empty()) << c.what;
  }
  EXPECT_TRUE(ReadFrameImage(dir + "/missing.png", cv::IMREAD_COLOR).empty());
}

// A small file cannot make a decoder allocate a huge image: past 2^22 pixels
// (4 MB of zeros in a file of some 4 kB) a PNG is refused before OpenCV sees
// it, at the limit it is read; a chunk whose length runs past the end of the
// file (128 MB claimed by a 100-byte file) ends the read as a cut file does;
// after IEND, where libpng never looks, it changes nothing.
TEST(ImageFileTest, ForgedSizesAreRefused) {
  const std::string path = testing_util::MakeTempDir() + "/frame.png";
  std::vector<uint8_t> small;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(8, 8, CV_8UC1, cv::Scalar(5)), small));
  const std::vector<uint8_t> text = {0x08, 0, 0, 0x25, 't', 'E', 'X', 't', 'k', 'e', 'y', 0, 'v'};
  std::vector<uint8_t> trailing = small;
  trailing.insert(trailing.end(), text.begin(), text.end());  // after IEND
  small.insert(small.end() - 12, text.begin(), text.end());  // before IEND
  const struct {
    const char* what;
    cv::Mat image;  // written by OpenCV, or
    std::vector<uint8_t> bytes;
    cv::Size read;
  } cases[] = {
      {"2048 x 2048", cv::Mat::zeros(2048, 2048, CV_8UC1), {}, cv::Size(2048, 2048)},
      {"2049 x 2048", cv::Mat::zeros(2048, 2049, CV_8UC1), {}, cv::Size()},
      {"chunk longer than the file after IEND", cv::Mat(), trailing, cv::Size(8, 8)},
      {"chunk longer than the file", cv::Mat(), small, cv::Size()},
  };
  for (const auto& c : cases) {
    if (c.image.empty()) {
      WriteBytes(path, std::string(c.bytes.begin(), c.bytes.end()));
    } else {
      ASSERT_TRUE(cv::imwrite(path, c.image)) << c.what;
    }
    EXPECT_EQ(ReadFrameImage(path, cv::IMREAD_UNCHANGED).size(), c.read) << c.what;
  }
  EXPECT_TRUE(cv::imread(path, cv::IMREAD_UNCHANGED).empty());  // OpenCV's verdict on the last, after the allocation
}

// The size each format's header declares, read as OpenCV's own encoders
// write it (PNM with a comment line too), and the limit held for every format:
// 2048 x 2048 is read, 2049 x 2048 refused before any decoder allocates it.
TEST(ImageFileTest, EveryFormatsDeclaredSizeIsHeld) {
  const std::string dir = testing_util::MakeTempDir();
  for (const char* ext : {".png", ".tiff", ".jpg", ".bmp", ".pgm"}) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(cv::imencode(ext, cv::Mat(23, 37, CV_8UC1, cv::Scalar(9)), bytes)) << ext;
    EXPECT_EQ(DeclaredPixels(bytes.data(), bytes.size()), 37u * 23u) << ext;
    for (const int width : {2048, 2049}) {
      const std::string path = dir + "/frame" + ext;
      ASSERT_TRUE(cv::imwrite(path, cv::Mat::zeros(2048, width, CV_8UC1))) << ext;
      EXPECT_EQ(ReadFrameImage(path, cv::IMREAD_UNCHANGED).empty(), width == 2049) << ext << " " << width;
    }
  }
  const struct {
    const char* what;
    std::string header;
    uint64_t pixels;
  } cases[] = {
      {"PNM with a comment", "P5\n# made by a camera\n640 480\n65535\n", 640 * 480},
      {"PNM claiming 10^12 pixels", "P5 1000000 1000000 255\n", uint64_t{1000000} * 1000000},
      {"PNM with a width past 64 bits", "P5 184467440737095516170 1 255\n", ~uint64_t{0}},
      {"PNM cut in its header", "P6\n640", 0},
      {"BMP top-down (negative height)",
       std::string("BM", 2) + std::string(12, '\0') + std::string("\x28\0\0\0\x80\x02\0\0\x20\xfe\xff\xff", 12), 640 * 480},
      {"JPEG without a frame header", "\xff\xd8\xff\xd9", 0},
      {"not an image", "GIF89a", 0},
  };
  for (const auto& c : cases) {
    const auto* head = reinterpret_cast<const uint8_t*>(c.header.data());
    EXPECT_EQ(DeclaredPixels(head, c.header.size()), c.pixels) << c.what;
  }
}

}  // namespace
