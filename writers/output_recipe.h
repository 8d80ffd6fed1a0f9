#pragma once

#include "base/failure.h"
#include "base/file_kind.h"
#include "writers/svg_renderer.h"

#include <QString>

#include <chrono>

namespace quorvane {

class RenderChild;
struct ArtworkMetadata;

// The outputs of a source that are rendered: the transparent PNG, the JPEG
// on white (through its temporary PNG) and the EPS.
enum class MadeKind { Png, Jpeg, Eps };

// The JPEG on white's quality, on libjpeg's scale of 1 to 100.
inline constexpr int jpeg_quality = 95;

// The kind of file a made kind is, and its extension, with its dot: ".png",
// ".jpg", ".eps".
FileKind made_file_kind(MadeKind kind);
const char* made_kind_extension(MadeKind kind);

// The one recipe of each made kind, whoever calls it and when: renders
// svg_file in child into destination (an existing file the caller owns) and
// writes the artwork's metadata into it, all before it lands anywhere.
// Throws Failure of its kind, or StopRequested when stop turns true. With
// whole_only, a source the renderer cannot draw whole is not rendered: Failure
// of kind Undrawn, naming what it would leave out. spent is what an earlier
// child spent on the same output, counted against the child's time limit.
void make_output_file(MadeKind kind, RenderChild& child, const QString& svg_file,
                      const QString& destination, const SizeRequest& request,
                      const ArtworkMetadata& metadata, const StopCheck& stop,
                      bool whole_only = true,
                      std::chrono::milliseconds spent = std::chrono::milliseconds{0});

} // namespace quorvane
