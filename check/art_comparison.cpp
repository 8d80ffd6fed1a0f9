#include "check/art_comparison.h"

#include "base/file_io.h"
#include "base/native_path.h"
#include "check/inkscape_shell.h"
#include "writers/render_process.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace quorvane {

namespace {

// Two pages of proportions this close are taken for one page: the size rule
// rounds each side up to whole pixels.
constexpr double page_slack = 0.02;

bool same_proportions(const QSize& picture, double ratio) {
    return std::abs(double(picture.width()) / picture.height() / ratio - 1) <= page_slack;
}

QString percent(double share) {
    return QString::number(share * 100, 'f', 1) + QStringLiteral(" %");
}

// "5-95 %" of a span of the drawing.
QString span_text(double from, double length) {
    return QStringLiteral("%1-%2 %")
        .arg(std::lround(from * 100))
        .arg(std::lround(std::min(1.0, from + length) * 100));
}

// Where a box lies in the drawing, in words: "the top left", "the middle".
QString place_text(const QRectF& where) {
    constexpr double whole = 0.8;
    if (where.width() >= whole && where.height() >= whole)
        return QStringLiteral("all over the drawing");
    const auto third = [](double centre, const char* low, const char* mid, const char* high) {
        return QLatin1String(centre < 1.0 / 3 ? low : centre > 2.0 / 3 ? high : mid);
    };
    const QString vertical = where.height() >= whole
                                 ? QString()
                                 : QString(third(where.center().y(), "top", "middle", "bottom"));
    const QString horizontal = where.width() >= whole
                                   ? QString()
                                   : QString(third(where.center().x(), "left", "centre", "right"));
    if (vertical.isEmpty())
        return (horizontal == QLatin1String("centre") ? QStringLiteral("in the ")
                                                      : QStringLiteral("at the ")) +
               horizontal + QStringLiteral(" of the drawing");
    if (horizontal.isEmpty() ||
        (vertical == QLatin1String("middle") && horizontal == QLatin1String("centre")))
        return (vertical == QLatin1String("middle") ? QStringLiteral("in the ")
                                                    : QStringLiteral("at the ")) +
               vertical + QStringLiteral(" of the drawing");
    return QStringLiteral("at the ") + vertical + QLatin1Char(' ') + horizontal +
           QStringLiteral(" of the drawing");
}

} // namespace

QString difference_text(const DrawingDifference& difference) {
    if (!difference.delivered_drawn)
        return QStringLiteral("the file shows nothing of the drawing");
    QString text = percent(difference.share) +
                   QStringLiteral(" of the drawing differs from its source SVG as Inkscape "
                                  "draws it");
    if (!difference.where.isEmpty())
        text += QStringLiteral(", ") + place_text(difference.where) +
                QStringLiteral(" (x %1, y %2 of it)")
                    .arg(span_text(difference.where.x(), difference.where.width()),
                         span_text(difference.where.y(), difference.where.height()));
    return text;
}

ArtComparison::ArtComparison(QString inkscape, RenderChild& render_child, ChildLimits limits,
                             StopCheck stop)
    : inkscape_(std::move(inkscape)), render_child_(render_child), limits_(limits),
      stop_(std::move(stop)) {}

ArtComparison::~ArtComparison() = default;

const ArtComparison::Reference& ArtComparison::reference(const QString& svg_path) {
    const auto cached = references_.constFind(svg_path);
    if (cached != references_.constEnd())
        return *cached;
    return *references_.insert(svg_path, draw_reference(svg_path));
}

ArtComparison::Reference ArtComparison::draw_reference(const QString& svg_path) {
    if (inkscape_.isEmpty())
        return {{}, QStringLiteral("Inkscape is not installed")};
    if (!folder_) {
        folder_ = std::make_unique<ScratchFolder>();
        if (!folder_->is_valid())
            return {{}, QStringLiteral("no temporary folder: ") + folder_->error()};
    }
    if (!shell_)
        shell_ = std::make_unique<InkscapeShell>(inkscape_, limits_);
    const QString name = QString::number(drawn_++);
    // Inkscape keeps its own page's proportions; whether the renderer reads
    // the same page tells whether a delivered file may be laid on it.
    double page_ratio = 0; // the renderer's width / height; 0 when it cannot read the source
    try {
        const DocumentSize size = render_child_.document_size(svg_path, SizeRequest{}, stop_);
        if (size.page_width > 0 && size.page_height > 0)
            page_ratio = size.page_width / size.page_height;
    } catch (const Failure&) {
    }
    const int width = page_ratio >= 1 || page_ratio == 0 ? reference_side : 0;
    const int height = width == 0 ? reference_side : 0;
    QString source = absolute_path(svg_path);
    // The source is the artist's: only the link to it, made here, ever goes.
    std::optional<OwnedPath> link;
    if (!shell_can_name(source)) {
        // Through a link of a plain name; what the source refers to by a
        // relative path is then not found.
        link = folder_->file(name + QStringLiteral(".svg"));
        if (::symlink(native_path(source).constData(), native_path(link->path()).constData()) != 0)
            return {{}, QStringLiteral("cannot link to the source: ") + system_reason(errno)};
        source = *link;
    }
    const OwnedPath png = folder_->file(name + QStringLiteral(".png"));
    const QString failure = shell_->export_png(source, png, width, height, stop_);
    Reference made;
    if (!failure.isEmpty()) {
        made.failure = QStringLiteral("Inkscape failed: ") + failure;
    } else {
        made.picture = QImage(png);
        if (made.picture.isNull())
            made.failure = QStringLiteral("Inkscape drew no picture of it");
        else if (ink_box(made.picture).isNull())
            made.failure = QStringLiteral("Inkscape draws nothing of it");
        else
            made.same_page = page_ratio > 0 && same_proportions(made.picture.size(), page_ratio);
    }
    remove_owned(png);
    if (link)
        remove_owned(*link);
    return made;
}

std::variant<DrawingDifference, QString> ArtComparison::compare(const QString& svg_path,
                                                                const QImage& delivered) {
    const Reference& drawn = reference(svg_path);
    if (drawn.picture.isNull())
        return drawn.failure;
    // A drawing delivered at fewer pixels than the reference has is compared
    // with the reference brought down to its pixels: what a small file
    // cannot show (a hairline, a sharp corner) is not a difference.
    const QRect delivered_ink = ink_box(delivered);
    const QRect reference_ink = ink_box(drawn.picture);
    const double ratio = delivered_ink.isNull()
                             ? 1.0
                             : double(std::max(delivered_ink.width(), delivered_ink.height())) /
                                   std::max(reference_ink.width(), reference_ink.height());
    const QImage reference =
        ratio < 1
            ? drawn.picture.scaled(std::max(1, int(std::lround(drawn.picture.width() * ratio))),
                                   std::max(1, int(std::lround(drawn.picture.height() * ratio))),
                                   Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            : drawn.picture;
    // Page on page where the file shows the page Inkscape draws: faint ink at
    // a drawing's edge (a hairline, a translucent shape) that one renderer
    // draws darker moves the ink's box, never the page; and what is missing
    // is placed on the page. Else (a square page, a page the two programs
    // read otherwise) drawing on drawing.
    const bool page_on_page =
        drawn.same_page &&
        same_proportions(delivered.size(), double(reference.width()) / reference.height());
    return drawing_difference(delivered, reference, compare_side, page_on_page, true);
}

std::optional<ArtFinding> ArtComparison::judge(const QString& svg_path, const QImage& delivered,
                                               double tolerance) {
    if (delivered.isNull())
        return std::nullopt;
    const auto compared = compare(svg_path, delivered);
    if (const QString* failure = std::get_if<QString>(&compared)) {
        return ArtFinding{"delivery.art_compared",
                          QStringLiteral("not compared with its source %1: %2")
                              .arg(file_name_of(svg_path), *failure),
                          QStringLiteral("compared with its source as Inkscape draws it"),
                          inkscape_.isEmpty()
                              ? QStringLiteral("install Inkscape and check again")
                              : QStringLiteral("open the source in Inkscape to see why it cannot "
                                               "draw it, and check again")};
    }
    const DrawingDifference& difference = std::get<DrawingDifference>(compared);
    if (difference.share <= tolerance)
        return std::nullopt;
    return ArtFinding{
        "delivery.art", difference_text(difference),
        QStringLiteral("at most %1 of the drawing differs").arg(percent(tolerance)),
        QStringLiteral("part of the artwork is missing or drawn otherwise: convert again with "
                       "Inkscape installed (it draws what the renderer leaves out); if it still "
                       "differs, turn that part of the source into paths (Inkscape: Path > "
                       "Object to Path) and convert again")};
}

} // namespace quorvane
