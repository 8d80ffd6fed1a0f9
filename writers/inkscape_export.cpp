#include "writers/inkscape_export.h"

#include "base/file_io.h"
#include "base/native_path.h"

#include <QXmlStreamReader>

namespace quorvane {

namespace {

// Inkscape can exit 0 without writing its output, or with an empty or
// truncated one: only a file that looks like what was asked for counts.
QString output_problem(const QString& path) {
    const bool want_svg = path.endsWith(QLatin1String(".svg"));
    QByteArray bytes;
    try {
        bytes = read_source_file(path);
    } catch (const Failure&) {
        return QStringLiteral("no output file was written");
    }
    if (bytes.isEmpty())
        return QStringLiteral("the output file is empty");
    if (path.endsWith(QLatin1String(".png")))
        return bytes.startsWith("\x89PNG\r\n\x1a\n")
                   ? QString()
                   : QStringLiteral("the output is not a PNG file");
    if (!want_svg)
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

QStringList command_for(const QString& inkscape, const QStringList& options,
                        const QString& temporary, const QString& svg_file) {
    return QStringList{inkscape} + options + QStringList{QStringLiteral("-o"), temporary, svg_file};
}

} // namespace

InkscapeExport::InkscapeExport(QString inkscape, QStringList options, QString output,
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
    const QString problem = output_problem(temporary_->temp_path());
    if (!problem.isEmpty()) {
        const QString command = command_for(inkscape_, options_, temporary_->temp_path(), source())
                                    .join(QLatin1Char(' '));
        return {InkscapeOutcome::NonZeroExit, QStringLiteral("Command '") + command +
                                                  QStringLiteral("' exited with status 0 but ") +
                                                  problem};
    }
    if (prepare)
        prepare(temporary_->temp_path());
    temporary_->commit();
    return result;
}

} // namespace quorvane
