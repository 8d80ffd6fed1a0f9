/*
 * Averages a picture down by a whole factor while its rows arrive, holding only four sums per
 * small pixel. begin sizes and clears the sums, add_row then takes the rows from top to bottom,
 * and finish divides each sum by the number of source pixels in its box. finish gives the sums
 * away, so it goes once with each begin.
 */
#include "check/picture_shrink.h"

#include <algorithm>

namespace quorvane {

void PictureShrink::begin(int width, int height, bool alpha) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    alpha_ = alpha;
    const int longer = std::max(width_, height_);
    // Rounded up so that the longer side stays within the limit: 1000 pixels with a limit of 256
    // give factor 4 and 250 pixels.
    factor_ = std::max(1, (longer + longer_side_ - 1) / std::max(1, longer_side_));
    // Rounded up so that a cut-short last box still gets a pixel: 10 pixels at factor 4 make 3,
    // from boxes of 4, 4 and 2.
    small_width_ = (width_ + factor_ - 1) / factor_;
    small_height_ = (height_ + factor_ - 1) / factor_;
    rows_ = 0;
    sums_.assign(std::size_t(small_width_) * std::size_t(small_height_) * 4, 0);
}

void PictureShrink::add_row(const unsigned char* row) {
    // A row beyond the height is ignored, as it could land past the end of the sums.
    if (rows_ >= height_)
        return;
    std::uint32_t* sums = sums_.data() + std::size_t(rows_ / factor_) * small_width_ * 4;
    const int channels = alpha_ ? 4 : 3;
    for (int x = 0; x < width_; ++x) {
        const unsigned char* pixel = row + std::size_t(x) * channels;
        const std::uint32_t a = alpha_ ? pixel[3] : 255;
        std::uint32_t* sum = sums + std::size_t(x / factor_) * 4;
        // Premultiplied, so that the colour of a transparent pixel weighs nothing.
        sum[0] += pixel[0] * a / 255;
        sum[1] += pixel[1] * a / 255;
        sum[2] += pixel[2] * a / 255;
        sum[3] += a;
    }
    ++rows_;
}

QImage PictureShrink::finish() {
    if (rows_ != height_ || small_width_ == 0 || small_height_ == 0)
        return {};
    QImage small(small_width_, small_height_,
                 alpha_ ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (small.isNull())
        return {};
    for (int y = 0; y < small_height_; ++y) {
        auto* line = reinterpret_cast<QRgb*>(small.scanLine(y));
        // The picture's last row and column of boxes may be cut short.
        const int box_height = std::min(factor_, height_ - y * factor_);
        for (int x = 0; x < small_width_; ++x) {
            const int box_width = std::min(factor_, width_ - x * factor_);
            const std::uint32_t count = std::uint32_t(box_width) * std::uint32_t(box_height);
            const std::uint32_t* sum = sums_.data() + (std::size_t(y) * small_width_ + x) * 4;
            line[x] = qRgba(int(sum[0] / count), int(sum[1] / count), int(sum[2] / count),
                            int(sum[3] / count));
        }
    }
    sums_ = {};
    return small;
}

} // namespace quorvane
