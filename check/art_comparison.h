#pragma once

// The check's comparison of a delivered picture with its source SVG as
// Inkscape draws it: a reference that does not share the renderer's blind
// spots (text on a path, flowed text, mesh gradients that librsvg leaves
// out). One small render per source, made once for a whole check by one
// Inkscape kept running.

#include "base/failure.h"
#include "base/memory_budget.h"
#include "base/owned_path.h"
#include "check/drawing_difference.h"

#include <QHash>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace quorvane {

class InkscapeShell;
class RenderChild;

// The source's page is drawn this many pixels on its longer side.
inline constexpr int reference_side = 512;
// A delivered PNG or JPEG is shrunk to at most this many pixels on its
// longer side as it is decoded, an EPS drawn at about this size: enough that
// a drawing filling half the page still has compare_side pixels.
inline constexpr int delivered_side = 1024;
// The share of a drawing that may differ from the reference: above what
// correct deliveries show (renderers' anti-aliasing, fonts, filters) and
// below what deliveries missing a part show (bench/art_tolerance.sh). An
// EPS differs more: Inkscape's own EPS of text differs from its PNG by up to
// 17 % (its glyph outlines), and Ghostscript draws hairlines and patterns
// otherwise than cairo.
inline constexpr double raster_art_tolerance = 0.08;
inline constexpr double eps_art_tolerance = 0.18;

// A finding of the comparison: "delivery.art" when the drawing differs,
// "delivery.art_compared" when it could not be compared.
struct ArtFinding {
    const char* rule_id;
    QString measured;
    QString limit;
    QString advice;
};

// "42.3 % of the drawing differs ..., in the top half of the drawing (x 0-100 %, y 0-48 %)".
QString difference_text(const DrawingDifference& difference);

class ArtComparison {
  public:
    // inkscape: the executable, empty when none is installed. render_child
    // measures a source's page; limits and stop are the check's.
    ArtComparison(QString inkscape, RenderChild& render_child, ChildLimits limits, StopCheck stop);
    ~ArtComparison();
    ArtComparison(const ArtComparison&) = delete;
    ArtComparison& operator=(const ArtComparison&) = delete;

    // The delivered picture (shrunk) against the source at svg_path: the
    // difference, or why it could not be compared. Throws StopRequested.
    std::variant<DrawingDifference, QString> compare(const QString& svg_path,
                                                     const QImage& delivered);

    // The finding compare() makes of the picture, if any, for a share beyond
    // tolerance. A null picture (one the check could not shrink) is not judged.
    std::optional<ArtFinding> judge(const QString& svg_path, const QImage& delivered,
                                    double tolerance);

  private:
    struct Reference {
        QImage picture;
        QString failure; // why there is no picture
        // Inkscape's page has the proportions the renderer reads: a file
        // delivered at them shows the same page.
        bool same_page = false;
    };
    const Reference& reference(const QString& svg_path);
    Reference draw_reference(const QString& svg_path);

    QString inkscape_;
    RenderChild& render_child_;
    ChildLimits limits_;
    StopCheck stop_;
    std::unique_ptr<InkscapeShell> shell_;
    std::unique_ptr<ScratchFolder> folder_; // made at the first render
    int drawn_ = 0;                         // names the references in folder_
    QHash<QString, Reference> references_;  // by source path
};

} // namespace quorvane
