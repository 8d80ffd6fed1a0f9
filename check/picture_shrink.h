#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace quorvane {

// A picture brought down, as it is decoded row by row, to at most
// longer_side pixels on its longer side (a box filter by a whole factor), so
// that a delivered file of any size is compared at the cost of a small one.
// Rows come as 8-bit RGBA, or RGB for a picture without alpha.
class PictureShrink {
  public:
    explicit PictureShrink(int longer_side) : longer_side_(longer_side) {}

    void begin(int width, int height, bool alpha);
    // The next row of the picture, width pixels of 4 (alpha) or 3 bytes.
    void add_row(const unsigned char* row);
    // The small picture: premultiplied ARGB with alpha, RGB32 without; a null
    // image unless every row came.
    QImage finish();

  private:
    int longer_side_;
    int width_ = 0, height_ = 0;
    bool alpha_ = false;
    int factor_ = 1;
    int small_width_ = 0, small_height_ = 0;
    int rows_ = 0;
    // Per small pixel: the sums of premultiplied red, green, blue and alpha.
    std::vector<std::uint32_t> sums_;
};

} // namespace quorvane
