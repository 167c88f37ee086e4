#include "capture/png_reader.h"

#include <set>

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/test_config.h"

namespace Toolbox {
namespace {

// A frame-like picture: smooth gradients (the adaptive filters then pick Up,
// Average and Paeth), noise (Sub and None) and a flat band.
cv::Mat Picture(int type) {
  cv::Mat image(48, 64, type);
  cv::RNG rng(7);
  cv::Mat noise(image.size(), type);
  rng.fill(noise, cv::RNG::UNIFORM, 0, type == CV_16UC1 ? 60000 : 250);
  for (int r = 0; r < image.rows; ++r) {
    for (int c = 0; c < image.cols; ++c) {
      for (int k = 0; k < image.channels(); ++k) {
        const int smooth = 3 * r + 2 * c + 40 * k;
        const bool noisy = r >= 32, flat = r >= 16 && r < 20;
        const int v = flat ? 9 : noisy ? 0 : smooth;
        if (type == CV_16UC1) {
          image.at<uint16_t>(r, c) = static_cast<uint16_t>(noisy ? noise.at<uint16_t>(r, c) : 700 + 37 * v);
        } else {
          image.at<cv::Vec3b>(r, c)[k] = static_cast<uint8_t>(noisy ? noise.at<cv::Vec3b>(r, c)[k] : v);
        }
      }
    }
  }
  return image;
}

std::vector<uint8_t> Encode(const cv::Mat& image, const std::vector<int>& params) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(".png", image, bytes, params));
  return bytes;
}

void ExpectSame(const cv::Mat& a, const cv::Mat& b) {
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.type(), b.type());
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
}

struct Encoding {
  const char* name;
  int type;    // of the picture written
  int flags;   // the read
  std::vector<int> params;
};

class FastPathTest : public testing::TestWithParam<Encoding> {};

// Every file a recording holds takes the fast path and gives imdecode's pixels.
TEST_P(FastPathTest, GivesOpenCvsPixels) {
  const Encoding& e = GetParam();
  const std::vector<uint8_t> bytes = Encode(Picture(e.type), e.params);
  cv::Mat fast;
  ASSERT_TRUE(DecodePngFast(bytes, e.flags, &fast));
  ExpectSame(fast, cv::imdecode(bytes, e.flags));
}

// Read into a view of a larger picture (how the review video takes colour),
// the file fills the view's own pixels with imdecode's and nothing around it.
TEST_P(FastPathTest, FillsAViewInPlace) {
  const Encoding& e = GetParam();
  const std::vector<uint8_t> bytes = Encode(Picture(e.type), e.params);
  const std::string path = testing_util::MakeTempDir() + "/frame.png";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  const cv::Mat decoded = cv::imdecode(bytes, e.flags);
  cv::Mat big(decoded.rows + 2, decoded.cols + 4, decoded.type(), cv::Scalar::all(77));
  const cv::Rect inside(3, 1, decoded.cols, decoded.rows);
  cv::Mat view = big(inside);
  const uint8_t* pixels = view.data;
  ASSERT_TRUE(ReadImageFileInto(path, e.flags, &view));
  EXPECT_EQ(view.data, pixels);
  ExpectSame(view, decoded);
  cv::Mat expected(big.size(), big.type(), cv::Scalar::all(77));
  decoded.copyTo(expected(inside));
  ExpectSame(big, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Png, FastPathTest,
    testing::Values(
        // OpenCV's own default (the recorder's): Sub filter, fastest compression.
        Encoding{"colour_default", CV_8UC3, cv::IMREAD_COLOR, {}},
        Encoding{"depth_default", CV_16UC1, cv::IMREAD_UNCHANGED, {}},
        // A set level lets libpng choose each row's filter.
        Encoding{"colour_adaptive", CV_8UC3, cv::IMREAD_COLOR, {cv::IMWRITE_PNG_COMPRESSION, 9}},
        Encoding{"depth_adaptive", CV_16UC1, cv::IMREAD_UNCHANGED, {cv::IMWRITE_PNG_COMPRESSION, 6}},
        Encoding{"colour_stored", CV_8UC3, cv::IMREAD_COLOR, {cv::IMWRITE_PNG_COMPRESSION, 0}},
        Encoding{"depth_huffman", CV_16UC1, cv::IMREAD_UNCHANGED,
                 {cv::IMWRITE_PNG_COMPRESSION, 3, cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_HUFFMAN_ONLY}}),
    [](const testing::TestParamInfo<Encoding>& info) { return std::string(info.param.name); });

// The adaptive files above hold every filter type, so each is checked.
TEST(PngReaderTest, AdaptiveFixtureUsesEveryFilter) {
  const std::vector<uint8_t> bytes = Encode(Picture(CV_8UC3), {cv::IMWRITE_PNG_COMPRESSION, 9});
  // The image data of a single-IDAT file: after the signature, IHDR (25 bytes) and the IDAT header.
  ASSERT_EQ(std::string(bytes.begin() + 37, bytes.begin() + 41), "IDAT");
  const uint32_t length = (bytes[33] << 24) | (bytes[34] << 16) | (bytes[35] << 8) | bytes[36];
  const size_t stride = 64 * 3 + 1;
  std::vector<uint8_t> raw(48 * stride);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ASSERT_EQ(libdeflate_zlib_decompress(d, bytes.data() + 41, length, raw.data(), raw.size(), nullptr),
            LIBDEFLATE_SUCCESS);
  libdeflate_free_decompressor(d);
  std::set<int> filters;
  for (int r = 0; r < 48; ++r) filters.insert(raw[r * stride]);
  EXPECT_EQ(filters, (std::set<int>{0, 1, 2, 3, 4}));
}

// Files of other kinds, or read with other flags, are left to OpenCV, and
// ReadImageFile still gives what imread gives.
TEST(PngReaderTest, OtherKindsGoToOpenCv) {
  const struct {
    cv::Mat image;
    int flags;
  } cases[] = {
      {Picture(CV_8UC3), cv::IMREAD_UNCHANGED},
      {Picture(CV_8UC3), cv::IMREAD_GRAYSCALE},
      {Picture(CV_16UC1), cv::IMREAD_COLOR},
      {Picture(CV_16UC1), cv::IMREAD_ANYDEPTH},
      {cv::Mat(8, 8, CV_8UC4, cv::Scalar(1, 2, 3, 4)), cv::IMREAD_COLOR},
      {cv::Mat(8, 8, CV_16UC3, cv::Scalar(1, 2, 3)), cv::IMREAD_UNCHANGED},
      {cv::Mat(8, 8, CV_8UC1, cv::Scalar(5)), cv::IMREAD_COLOR},
  };
  const std::string path = testing_util::MakeTempDir() + "/other.png";
  for (const auto& c : cases) {
    ASSERT_TRUE(cv::imwrite(path, c.image));
    const std::vector<uint8_t> bytes = Encode(c.image, {});
    cv::Mat fast;
    EXPECT_FALSE(DecodePngFast(bytes, c.flags, &fast));
    ExpectSame(ReadImageFile(path, c.flags), cv::imread(path, c.flags));
  }
}

// Broken files are declined, and ReadImageFile says what imread says.
TEST(PngReaderTest, BrokenFilesAreDeclined) {
  const std::vector<uint8_t> good = Encode(Picture(CV_8UC3), {});
  // IHDR's chunk at 8, the first IDAT's at 33, its data at 41.
  ASSERT_EQ(std::string(good.begin() + 37, good.begin() + 41), "IDAT");
  const size_t idat_data = 41;
  auto with_crc = [](std::vector<uint8_t> b, size_t chunk) {  // a valid CRC over a changed chunk
    const uint32_t length = (b[chunk] << 24) | (b[chunk + 1] << 16) | (b[chunk + 2] << 8) | b[chunk + 3];
    const uint32_t crc = libdeflate_crc32(0, b.data() + chunk + 4, length + 4);
    for (int i = 0; i < 4; ++i) b[chunk + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return b;
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> broken;
  broken.push_back({"cut in the image data", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
  broken.push_back({"no IEND", std::vector<uint8_t>(good.begin(), good.end() - 12)});
  std::vector<uint8_t> b = good;
  b[idat_data + 100] ^= 0x55;
  broken.push_back({"IDAT CRC", b});
  broken.push_back({"inflate fails", with_crc(b, 33)});
  b = good;
  b[idat_data + 2] = 0xff;  // the first deflate block's header: a reserved block type
  broken.push_back({"bad deflate block", with_crc(b, 33)});
  b = good;
  b[16 + 3] = 100;  // width 100: too few bytes inflate
  broken.push_back({"size does not match the data", with_crc(b, 8)});
  b = good;
  b[0] = 'X';
  broken.push_back({"signature", b});
  broken.push_back({"empty", {}});
  const std::string path = testing_util::MakeTempDir() + "/broken.png";
  for (const auto& [what, bytes] : broken) {
    SCOPED_TRACE(what);
    cv::Mat fast;
    EXPECT_FALSE(DecodePngFast(bytes, cv::IMREAD_COLOR, &fast));
    EXPECT_TRUE(fast.empty());
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    EXPECT_TRUE(ReadImageFile(path, cv::IMREAD_COLOR).empty());
  }
  EXPECT_TRUE(ReadImageFile(testing_util::MakeTempDir() + "/missing.png", cv::IMREAD_COLOR).empty());
  // A wrong Adler-32 at the end of the image data (chunk CRC valid): the fast
  // path declines, OpenCV's verdict stands, whatever it is.
  const uint32_t idat_length = (good[33] << 24) | (good[34] << 16) | (good[35] << 8) | good[36];
  b = good;
  b[idat_data + idat_length - 1] ^= 0x01;
  b = with_crc(b, 33);
  cv::Mat fast;
  EXPECT_FALSE(DecodePngFast(b, cv::IMREAD_COLOR, &fast));
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
  ExpectSame(ReadImageFile(path, cv::IMREAD_COLOR), cv::imread(path, cv::IMREAD_COLOR));
}

// The fallback to OpenCV keeps its guard (image_file_test has the cases): a
// small file cannot make the reader allocate a huge image.
TEST(PngReaderTest, HugeDeclaredSizeIsRefused) {
  const std::string path = testing_util::MakeTempDir() + "/huge.png";
  const struct {
    int rows, cols;
    bool read;
  } cases[] = {{2048, 2048, true}, {2048, 2049, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    ASSERT_TRUE(cv::imwrite(path, cv::Mat::zeros(c.rows, c.cols, CV_8UC1)));
    const cv::Mat image = ReadImageFile(path, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(image.size(), c.read ? cv::Size(c.cols, c.rows) : cv::Size());
  }
}

}  // namespace
}  // namespace Toolbox
