/*
 * Checks the colour lookup against a table that holds colours as plain ints, so that 6 and -1,
 * which match no enumerator, can be cast and tested too.
 */
#include "display/color.h"

#include <gtest/gtest.h>

TEST(GetCvColorTest, GivesTheTableScalars) {
  const struct {
    int color;
    cv::Scalar scalar;
  } kCases[] = {
      {Black, {0, 0, 0, 0}},     {White, {255, 255, 255, 0}}, {Red, {0, 0, 255, 0}},
      {Green, {0, 255, 0, 0}},   {Blue, {255, 0, 0, 0}},      {Gray, {150, 150, 150, 0}},
      {6, {255, 255, 255, 0}},   {-1, {255, 255, 255, 0}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(GetCvColor(static_cast<Color>(c.color)), c.scalar) << "color " << c.color;
  }
}
