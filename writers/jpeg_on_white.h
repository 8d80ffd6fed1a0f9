#pragma once

#include "base/failure.h"

#include <QString>

#include <cstdint>

namespace quorvane {

// One channel of a colour composited on white through its alpha, with exact
// integer rounding: round(colour * alpha / 255 + 255 * (1 - alpha / 255)).
constexpr std::uint8_t composite_on_white(std::uint8_t colour, std::uint8_t alpha) {
    const unsigned v = colour * alpha + 255u * (255u - alpha);
    return static_cast<std::uint8_t>((v + 127u) / 255u);
}

// Reads the PNG at png_path whole (no size limit short of memory), composites
// it on white when it has alpha, and writes a baseline JPEG at jpeg_path with
// libjpeg-turbo at the given quality. jpeg_path already exists and is
// overwritten. Throws Failure.
// Throws StopRequested when stop turns true between rows.
void convert_png_to_jpeg_on_white(const QString& png_path, const QString& jpeg_path, int quality,
                                  const StopCheck& stop = {});

} // namespace quorvane
