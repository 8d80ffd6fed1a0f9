#include "conversion/crop_ahead.h"

#include "base/failure.h"
#include "writers/inkscape_export.h"
#include "writers/inkscape_screen.h"

namespace quorvane {

CropAhead::CropAhead() = default;

CropAhead::~CropAhead() = default;

void CropAhead::start(const QString& inkscape, const QStringList& options, const OwnedPath& output,
                      const QString& svg_file, const ChildLimits& limits) {
    if (!inkscape_source_problem(svg_file).isEmpty())
        return;
    try {
        started_.push_back(
            std::make_unique<InkscapeExport>(inkscape, options, output, svg_file, limits));
    } catch (const Failure&) {
        // Its own step meets the failure again and reports it.
    }
}

std::unique_ptr<InkscapeExport> CropAhead::take(const QString& inkscape, const QStringList& options,
                                                const QString& output, const QString& svg_file) {
    for (auto it = started_.begin(); it != started_.end(); ++it) {
        if ((*it)->is_for(inkscape, options, output, svg_file)) {
            std::unique_ptr<InkscapeExport> taken = std::move(*it);
            started_.erase(it);
            return taken;
        }
    }
    return nullptr;
}

void CropAhead::discard(const QString& svg_file) {
    std::erase_if(started_, [&](const auto& crop) { return crop->svg_file() == svg_file; });
}

} // namespace quorvane
