#include "writers/inkscape_drawing.h"

#include "base/file_io.h"
#include "base/native_path.h"
#include "writers/c_handles.h"
#include "writers/inkscape_export.h"
#include "writers/output_date.h"
#include "writers/png_encoder.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <memory>

namespace quorvane {

namespace {

QByteArray number_text(double value) {
    return QByteArray::number(value, 'g', 12);
}

// Where the root element's start tag lies in the text: [begin, end).
std::optional<std::pair<qsizetype, qsizetype>> root_tag(const QByteArray& svg) {
    qsizetype at = 0;
    for (;;) {
        at = svg.indexOf('<', at);
        if (at < 0 || at + 1 >= svg.size())
            return std::nullopt;
        if (svg.at(at + 1) == '?') {
            at = svg.indexOf("?>", at);
        } else if (svg.mid(at, 4) == "<!--") {
            at = svg.indexOf("-->", at);
        } else if (svg.at(at + 1) == '!') {
            // A document type, with its internal subset in brackets.
            int depth = 0;
            qsizetype i = at + 2;
            for (; i < svg.size(); ++i) {
                const char c = svg.at(i);
                if (c == '[')
                    ++depth;
                else if (c == ']')
                    --depth;
                else if (c == '>' && depth <= 0)
                    break;
            }
            at = i < svg.size() ? i : -1;
        } else {
            break;
        }
        if (at < 0)
            return std::nullopt;
        ++at;
    }
    char quote = 0;
    for (qsizetype i = at + 1; i < svg.size(); ++i) {
        const char c = svg.at(i);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return std::make_pair(at, i + 1);
        }
    }
    return std::nullopt;
}

// A copy of a source with another page, beside it (so that what it refers
// to resolves as from the source), or in the temporary folder when its folder
// cannot be written. Removed on destruction.
class SizedCopy {
  public:
    SizedCopy(const QString& svg_file, const QByteArray& bytes) {
        try {
            // Not named ".svg": a listing of the folder must never take it for a source.
            beside_ = TemporaryFile::beside_source(svg_file);
            path_ = beside_->path();
        } catch (const Failure&) {
            elsewhere_ = std::make_unique<TemporaryFile>(".svg");
            path_ = elsewhere_->path();
        }
        OutputFile output(path_);
        output.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        output.finish();
    }
    const QString& path() const { return path_; }

  private:
    std::unique_ptr<TemporaryFile> beside_;
    std::unique_ptr<TemporaryFile> elsewhere_;
    QString path_;
};

SizedCopy sized_copy(const QString& svg_file, double page_width, double page_height,
                     const DocumentSize& size) {
    if (!(page_width > 0 && page_height > 0 && size.box_width > 0 && size.box_height > 0))
        throw Failure(QString::fromLatin1(no_size_text), FailureKind::NothingDrawn);
    return SizedCopy(svg_file,
                     with_page_size(read_source_file(svg_file), page_width, page_height, size));
}

// Inkscape's bounding box must lie on the page (a point's slack for its
// rounding outward); the file then says the page, as the renderer's EPS does.
// The date Inkscape's library writes goes.
void set_page_box(const QString& eps_path, double width_pt, double height_pt) {
    const std::optional<EpsBox> box = eps_bounding_box(eps_path);
    constexpr double slack = 1.0;
    if (!box || box->left < -slack || box->bottom < -slack || box->right > width_pt + slack ||
        box->top > height_pt + slack)
        throw Failure(QStringLiteral("Inkscape's EPS does not lie on the requested page of ") +
                      QString::number(width_pt, 'f', 2) + QLatin1Char('x') +
                      QString::number(height_pt, 'f', 2) + QStringLiteral(" pt"));
    const QByteArray whole = "0 0 " + QByteArray::number(std::ceil(width_pt - 1e-3), 'f', 0) + ' ' +
                             QByteArray::number(std::ceil(height_pt - 1e-3), 'f', 0);
    const QByteArray hires = "0 0 " + number_text(width_pt) + ' ' + number_text(height_pt);
    QFile input(eps_path);
    if (!input.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("Cannot read ") + eps_path + QStringLiteral(": ") +
                      input.errorString());
    const TemporaryFile rewritten(".eps");
    {
        OutputFile output(rewritten.path());
        while (!input.atEnd()) {
            QByteArray line = input.readLine(1 << 20);
            // The same source makes the same bytes: the output date, not the clock's.
            if (line.startsWith("%%CreationDate:"))
                line = "%%CreationDate: " + eps_creation_date_text(output_date()) + '\n';
            else if (line.startsWith("%%BoundingBox:"))
                line = "%%BoundingBox: " + whole + '\n';
            else if (line.startsWith("%%HiResBoundingBox:"))
                line = "%%HiResBoundingBox: " + hires + '\n';
            else if (line.startsWith("%%PageBoundingBox:"))
                line = "%%PageBoundingBox: " + whole + '\n';
            output.write(line.constData(), static_cast<std::size_t>(line.size()));
        }
        output.finish();
    }
    input.close();
    copy_file_contents(rewritten.path(), eps_path);
}

} // namespace

QByteArray with_page_size(const QByteArray& svg, double width, double height,
                          const DocumentSize& size) {
    const auto tag = root_tag(svg);
    if (!tag)
        throw Failure(QStringLiteral("the SVG has no root element"));
    // Latin-1 keeps every byte as it is, whatever the document's encoding.
    QString text = QString::fromLatin1(svg.mid(tag->first, tag->second - tag->first));
    static const QRegularExpression size_attribute(
        QStringLiteral(R"re(\s(width|height)\s*=\s*("[^"]*"|'[^']*'))re"));
    static const QRegularExpression view_box(
        QStringLiteral(R"re(\sviewBox\s*=\s*("[^"]*"|'[^']*'))re"));
    text.remove(size_attribute);
    static const QRegularExpression name_end(QStringLiteral(R"re([\s/>])re"));
    const qsizetype after_name = text.indexOf(name_end, 1);
    QByteArray added =
        " width=\"" + number_text(width) + "\" height=\"" + number_text(height) + '"';
    if (!view_box.match(text).hasMatch())
        added += " viewBox=\"" + number_text(size.box_x) + ' ' + number_text(size.box_y) + ' ' +
                 number_text(size.box_width) + ' ' + number_text(size.box_height) + '"';
    text.insert(after_name < 0 ? text.size() : after_name, QString::fromLatin1(added));
    return svg.first(tag->first) + text.toLatin1() + svg.sliced(tag->second);
}

std::optional<EpsBox> eps_bounding_box(const QString& eps_path) {
    QFile file(eps_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (int line_number = 0; line_number < 200 && !file.atEnd(); ++line_number) {
        const QByteArray line = file.readLine(4096).trimmed();
        if (!line.startsWith("%%BoundingBox:"))
            continue;
        const QList<QByteArray> parts = line.mid(14).simplified().split(' ');
        if (parts.size() != 4)
            return std::nullopt;
        bool ok[4] = {};
        const EpsBox box{parts[0].toDouble(&ok[0]), parts[1].toDouble(&ok[1]),
                         parts[2].toDouble(&ok[2]), parts[3].toDouble(&ok[3])};
        if (!(ok[0] && ok[1] && ok[2] && ok[3]))
            return std::nullopt;
        return box;
    }
    return std::nullopt;
}

InkscapeResult draw_png_with_inkscape(const InkscapeDrawing& drawing, const QString& svg_file,
                                      const OwnedPath& png_path, double page_width,
                                      double page_height, const DocumentSize& size,
                                      const StopCheck& stop) {
    const SizedCopy copy = sized_copy(svg_file, page_width, page_height, size);
    const int width = whole_pixel_count(page_width);
    const int height = whole_pixel_count(page_height);
    InkscapeExport export_job(drawing.inkscape,
                              {QStringLiteral("--export-type=png"),
                               QStringLiteral("--export-area-page"),
                               QStringLiteral("--export-background-opacity=0"),
                               QStringLiteral("--export-width=") + QString::number(width),
                               QStringLiteral("--export-height=") + QString::number(height)},
                              png_path, copy.path(), drawing.limits);
    const InkscapeResult result = export_job.finish(stop);
    if (result.outcome != InkscapeOutcome::Success)
        return result;
    const CairoSurfacePtr surface(
        cairo_image_surface_create_from_png(native_path(png_path.path()).constData()));
    if (const cairo_status_t status = cairo_surface_status(surface.get());
        status != CAIRO_STATUS_SUCCESS)
        throw Failure(QStringLiteral("Inkscape's PNG cannot be read: ") +
                          QString::fromUtf8(cairo_status_to_string(status)),
                      status == CAIRO_STATUS_NO_MEMORY ? FailureKind::OutOfMemory
                                                       : FailureKind::Refused);
    if (cairo_image_surface_get_width(surface.get()) != width ||
        cairo_image_surface_get_height(surface.get()) != height)
        throw Failure(QStringLiteral("Inkscape drew ") +
                      QString::number(cairo_image_surface_get_width(surface.get())) +
                      QLatin1Char('x') +
                      QString::number(cairo_image_surface_get_height(surface.get())) +
                      QStringLiteral(" px instead of ") + QString::number(width) +
                      QLatin1Char('x') + QString::number(height) + QStringLiteral(" px"));
    if (!surface_has_ink(surface.get()))
        throw Failure(QString::fromLatin1(no_ink_text), FailureKind::NothingDrawn);
    if (cairo_image_surface_get_format(surface.get()) != CAIRO_FORMAT_ARGB32) {
        // An opaque PNG comes back as RGB24: the encoder takes ARGB32.
        const CairoSurfacePtr argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
        const CairoPtr cr(cairo_create(argb.get()));
        cairo_set_source_surface(cr.get(), surface.get(), 0, 0);
        cairo_paint(cr.get());
        cairo_surface_flush(argb.get());
        write_surface_as_png(argb.get(), png_path, archival_png_settings(), stop);
        return result;
    }
    write_surface_as_png(surface.get(), png_path, archival_png_settings(), stop);
    return result;
}

InkscapeResult draw_eps_with_inkscape(const InkscapeDrawing& drawing, const QString& svg_file,
                                      const OwnedPath& eps_path, double page_width,
                                      double page_height, const DocumentSize& size,
                                      const StopCheck& stop,
                                      const std::function<void(const QString&)>& prepare) {
    const SizedCopy copy = sized_copy(svg_file, page_width, page_height, size);
    InkscapeExport export_job(
        drawing.inkscape,
        {QStringLiteral("--export-width=") + QString::number(whole_pixel_count(page_width)),
         QStringLiteral("--export-type=eps"), QStringLiteral("--export-area-page"),
         QStringLiteral("--export-text-to-path")},
        eps_path, copy.path(), drawing.limits);
    return export_job.finish(stop, [&](const QString& made) {
        set_page_box(made, page_width * points_per_css_pixel, page_height * points_per_css_pixel);
        if (prepare)
            prepare(made);
    });
}

} // namespace quorvane
