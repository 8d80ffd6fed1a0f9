#include "writers/inkscape_export.h"

#include "base/file_io.h"
#include "base/file_kind.h"
#include "base/native_path.h"
#include "writers/output_date.h"

#include <QXmlStreamReader>

namespace quorvane {

namespace {

// Inkscape can exit 0 without writing its output, or with an empty or
// truncated one: only a file that looks like what was asked for counts.
QString output_problem(const QString& path, FileKind kind) {
    QByteArray bytes;
    try {
        bytes = read_source_file(path);
    } catch (const Failure&) {
        return QStringLiteral("no output file was written");
    }
    if (bytes.isEmpty())
        return QStringLiteral("the output file is empty");
    if (kind == FileKind::png)
        return bytes.startsWith("\x89PNG\r\n\x1a\n")
                   ? QString()
                   : QStringLiteral("the output is not a PNG file");
    if (kind != FileKind::svg)
        return bytes.startsWith("%!PS-Adobe") ? QString()
                                              : QStringLiteral("the output is not an EPS file");
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd() && !reader.isStartElement())
        reader.readNext();
    if (!reader.isStartElement() || reader.name() != QLatin1String("svg"))
        return QStringLiteral("the output is not an SVG document");
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        return QStringLiteral("the output is not a well-formed SVG document: ") +
               reader.errorString();
    return {};
}

// Inkscape writes the name it read the document by into a cropped SVG
// (sodipodi:docname): a source link's random name would make each crop of
// the same art differ, so the source's own name, as a person reads it, stands
// there instead.
void name_the_source(const OwnedPath& path, const QString& link_name, const QString& source_name) {
    QByteArray bytes = read_source_file(path);
    const QByteArray link = link_name.toUtf8();
    if (!bytes.contains(link))
        return;
    bytes.replace(link, display_text(source_name).toHtmlEscaped().toUtf8());
    write_file_atomically(path, bytes);
}

QStringList command_for(const QString& inkscape, const QStringList& options,
                        const QString& temporary, const QString& svg_file) {
    return QStringList{inkscape} + options + QStringList{QStringLiteral("-o"), temporary, svg_file};
}

} // namespace

InkscapeExport::InkscapeExport(QString inkscape, QStringList options, OwnedPath output,
                               QString svg_file, const ChildLimits& limits)
    : inkscape_(std::move(inkscape)), options_(std::move(options)), output_(std::move(output)),
      svg_file_(std::move(svg_file)), temporary_(std::make_unique<AtomicOutput>(output_)) {
    if (!is_valid_utf8(file_name_of(svg_file_))) {
        // Not named ".svg": a listing of the folder must never take it for a source.
        source_link_ = std::make_unique<SourceLink>(svg_file_);
    }
    not_started_ =
        child_.start(command_for(inkscape_, options_, temporary_->temp_path(), source()), limits);
}

InkscapeExport::~InkscapeExport() = default;

const QString& InkscapeExport::source() const {
    return source_link_ && !source_link_->path().isEmpty() ? source_link_->path() : svg_file_;
}

bool InkscapeExport::is_for(const QString& inkscape, const QStringList& options,
                            const QString& output, const QString& svg_file) const {
    return inkscape == inkscape_ && options == options_ && output == output_ &&
           svg_file == svg_file_;
}

InkscapeResult InkscapeExport::finish(const StopCheck& stop,
                                      const std::function<void(const QString&)>& prepare) {
    const InkscapeResult result = not_started_ ? *not_started_ : child_.wait(stop);
    if (result.outcome != InkscapeOutcome::Success)
        return result;
    const FileKind kind = file_kind_of(output_);
    const QString problem = output_problem(temporary_->temp_path(), kind);
    if (!problem.isEmpty()) {
        const QString command = command_for(inkscape_, options_, temporary_->temp_path(), source())
                                    .join(QLatin1Char(' '));
        return {InkscapeOutcome::NonZeroExit, QStringLiteral("Command '") + command +
                                                  QStringLiteral("' exited with status 0 but ") +
                                                  problem};
    }
    if (kind == FileKind::eps) // Inkscape's cairo dates the EPS by the clock
        stamp_eps_creation_date(temporary_->temp_path());
    else if (kind == FileKind::svg && source() != svg_file_)
        name_the_source(temporary_->temp_path(), file_name_of(source()), file_name_of(svg_file_));
    if (prepare)
        prepare(temporary_->temp_path());
    temporary_->commit();
    return result;
}

} // namespace quorvane
