#include "check/drawing_difference.h"

#include <QColor>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace quorvane {

namespace {

// A pixel is ink from this alpha up; on white, from this far below white.
constexpr int ink_alpha = 24;
constexpr int ink_below_white = 16;
// The box a drawing is trimmed to leaves out this share of its ink on each
// side: a hairline or the faint fringe of a blur at the drawing's edge, which
// two renderers at two resolutions draw darker or fainter, is compared but
// does not place the drawing.
constexpr double box_trim = 0.005;
// Without that trim, the box holds the half-covered pixels.
constexpr int box_alpha = 128;
// Pixels differ when a channel on white, or the alpha, differs by more:
// anti-aliasing and two renderers' edges stay below it, a shape that is
// missing or recoloured does not.
constexpr int channel_tolerance = 64;

struct Picture {
    QImage image; // premultiplied ARGB
    bool on_white = false;
};

// A premultiplied pixel composited on white.
int on_white(int channel, int alpha) {
    return channel + 255 - alpha;
}

bool is_ink(QRgb pixel, bool white, int least_alpha = ink_alpha) {
    const int alpha = qAlpha(pixel);
    if (!white)
        return alpha >= least_alpha;
    const int darkest = std::min({on_white(qRed(pixel), alpha), on_white(qGreen(pixel), alpha),
                                  on_white(qBlue(pixel), alpha)});
    return darkest <= 255 - least_alpha * ink_below_white / ink_alpha;
}

bool differ(QRgb a, QRgb b, bool white) {
    const int alpha_a = qAlpha(a), alpha_b = qAlpha(b);
    if (!white && std::abs(alpha_a - alpha_b) > channel_tolerance)
        return true;
    return std::abs(on_white(qRed(a), alpha_a) - on_white(qRed(b), alpha_b)) > channel_tolerance ||
           std::abs(on_white(qGreen(a), alpha_a) - on_white(qGreen(b), alpha_b)) >
               channel_tolerance ||
           std::abs(on_white(qBlue(a), alpha_a) - on_white(qBlue(b), alpha_b)) > channel_tolerance;
}

// How much ink a pixel holds: its alpha, or how far below white it is.
int ink_level(QRgb pixel, bool white) {
    const int alpha = qAlpha(pixel);
    if (!white)
        return alpha;
    return 255 - std::min({on_white(qRed(pixel), alpha), on_white(qGreen(pixel), alpha),
                           on_white(qBlue(pixel), alpha)});
}

// The box that holds all but box_trim of the picture's ink on each side,
// weighed by each pixel's ink.
QRect trimmed_box(const QImage& image, bool white) {
    std::vector<double> columns(std::size_t(image.width()), 0.0);
    std::vector<double> rows(std::size_t(image.height()), 0.0);
    double total = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (!is_ink(row[x], white))
                continue;
            const int level = ink_level(row[x], white);
            columns[std::size_t(x)] += level;
            rows[std::size_t(y)] += level;
            total += level;
        }
    }
    if (total <= 0)
        return {};
    const auto low = [&](const std::vector<double>& sums) {
        double seen = 0;
        for (std::size_t i = 0; i < sums.size(); ++i) {
            seen += sums[i];
            if (seen > total * box_trim)
                return int(i);
        }
        return int(sums.size()) - 1;
    };
    const auto high = [&](const std::vector<double>& sums) {
        double seen = 0;
        for (std::size_t i = sums.size(); i-- > 0;) {
            seen += sums[i];
            if (seen > total * box_trim)
                return int(i);
        }
        return 0;
    };
    const int left = low(columns), right = std::max(left, high(columns));
    const int top = low(rows), bottom = std::max(top, high(rows));
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QRect box_of(const QImage& image, bool white, int least_alpha) {
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (!is_ink(row[x], white, least_alpha))
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Whether a pixel of the picture within nearby pixels of (x, y) is like
// pixel: an edge that two renderers, or two trimmed boxes, place a pixel
// apart is no difference; a shape missing or recoloured is one.
constexpr int nearby = 2;
bool matched_nearby(const QImage& picture, int x, int y, QRgb pixel, bool white) {
    for (int v = std::max(0, y - nearby); v <= std::min(picture.height() - 1, y + nearby); ++v) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(v));
        for (int u = std::max(0, x - nearby); u <= std::min(picture.width() - 1, x + nearby); ++u) {
            if (!differ(row[u], pixel, white))
                return true;
        }
    }
    return false;
}

QImage premultiplied(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

QRect ink_box(const QImage& image) {
    return box_of(premultiplied(image), !image.hasAlphaChannel(), ink_alpha);
}

DrawingDifference drawing_difference(const QImage& delivered, const QImage& reference, int side,
                                     bool whole_pages, bool trim_faint_edges) {
    const bool white = !delivered.hasAlphaChannel();
    const QImage a = premultiplied(delivered);
    const QImage b = premultiplied(reference);
    const auto drawing_box = [&](const QImage& image) {
        const QRect drawing =
            trim_faint_edges ? trimmed_box(image, white) : box_of(image, white, box_alpha);
        return whole_pages && !drawing.isNull() ? image.rect() : drawing;
    };
    const QRect box_a = drawing_box(a);
    const QRect box_b = drawing_box(b);
    DrawingDifference difference;
    difference.delivered_drawn = !box_a.isNull();
    difference.reference_drawn = !box_b.isNull();
    if (!difference.delivered_drawn || !difference.reference_drawn) {
        difference.share = difference.delivered_drawn == difference.reference_drawn ? 0.0 : 1.0;
        if (difference.share > 0)
            difference.where = QRectF(0, 0, 1, 1);
        return difference;
    }
    const double longer = std::max(box_a.width(), box_a.height());
    const int width = std::max(1, qRound(side * box_a.width() / longer));
    const int height = std::max(1, qRound(side * box_a.height() / longer));
    const auto fitted = [&](const QImage& image, const QRect& box) {
        return premultiplied(
            image.copy(box).scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    };
    const QImage small_a = fitted(a, box_a);
    const QImage small_b = fitted(b, box_b);
    long long inked = 0, differing = 0;
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
        const auto* row_a = reinterpret_cast<const QRgb*>(small_a.constScanLine(y));
        const auto* row_b = reinterpret_cast<const QRgb*>(small_b.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (!is_ink(row_a[x], white) && !is_ink(row_b[x], white))
                continue;
            ++inked;
            if (!differ(row_a[x], row_b[x], white) ||
                (matched_nearby(small_a, x, y, row_b[x], white) &&
                 matched_nearby(small_b, x, y, row_a[x], white)))
                continue;
            ++differing;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    difference.share = inked > 0 ? double(differing) / double(inked) : 0.0;
    if (right >= 0)
        difference.where =
            QRectF(double(left) / width, double(top) / height, double(right + 1 - left) / width,
                   double(bottom + 1 - top) / height);
    return difference;
}

} // namespace quorvane
