/*
 * Replaces the RDF metadata of an SVG by cutting and joining its text, so that the remaining
 * markup is not reformatted by an XML writer. with_svg_metadata() uses a stream reader only to
 * find offsets: the end of the root's start tag and the range of each RDF block. It then puts the
 * block built by rdf_block() right after that tag, copies the rest around the old ranges, and
 * reads the result back before returning it.
 */
#include "writers/svg_metadata_writer.h"

#include "base/failure.h"

#include <QList>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <utility>

namespace quorvane {

namespace {

// Blocks are recognised by this namespace, so a document may use another prefix than rdf.
constexpr QStringView rdf_ns = u"http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// The text is escaped, so '<' or '&' in a title cannot break the markup. Passing both values to
// one arg() call also keeps a "%1" inside the text from being replaced.
QString element(const char* name, const QString& text) {
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), text.toHtmlEscaped());
}

QString agent(const char* property, const QString& name) {
    return QStringLiteral("<%1><cc:Agent>%2</cc:Agent></%1>")
        .arg(QLatin1String(property), element("dc:title", name));
}

// Empty fields get no element at all.
QString rdf_block(const ArtworkMetadata& metadata) {
    QString work;
    if (!metadata.title.isEmpty())
        work += element("dc:title", metadata.title);
    if (!metadata.description.isEmpty())
        work += element("dc:description", metadata.description);
    if (!metadata.keywords.isEmpty()) {
        work += QStringLiteral("<dc:subject><rdf:Bag>");
        for (const QString& keyword : metadata.keywords)
            work += element("rdf:li", keyword);
        work += QStringLiteral("</rdf:Bag></dc:subject>");
    }
    if (!metadata.creator.isEmpty())
        work += agent("dc:creator", metadata.creator);
    if (!metadata.rights.isEmpty())
        work += agent("dc:rights", metadata.rights);
    return QStringLiteral("<metadata><rdf:RDF "
                          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
                          "xmlns:cc=\"http://creativecommons.org/ns#\" "
                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                          "<cc:Work rdf:about=\"\">") +
           work + QStringLiteral("</cc:Work></rdf:RDF></metadata>");
}

} // namespace

QByteArray with_svg_metadata(const QByteArray& svg_bytes, const ArtworkMetadata& metadata) {
    if (read_artwork_metadata(svg_bytes) == metadata)
        return svg_bytes;
    // Stateless makes a sequence cut off at the end of the input an error, where a stateful
    // decoder would wait for more.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(svg_bytes);
    if (decoder.hasError())
        throw Failure(QStringLiteral("the SVG is not UTF-8"));

    // Offsets into text: characterOffset() is where a tag just read ends. Where
    // one begins is found from its end: after text the reader has already
    // taken the next tag's '<', and no attribute value holds a '<'.
    QXmlStreamReader xml(text);
    qsizetype root_end = -1;
    QList<std::pair<qsizetype, qsizetype>> rdf_blocks; // [start, end)
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (root_end < 0) {
            root_end = xml.characterOffset();
            // A self-closed root has no inside to put the block in.
            if (text.sliced(0, root_end).endsWith(QStringLiteral("/>")))
                throw Failure(QStringLiteral("the SVG's root element is empty"));
        } else if (xml.namespaceUri() == rdf_ns && xml.name() == u"RDF") {
            const qsizetype start = text.lastIndexOf(
                QLatin1Char('<') + xml.qualifiedName().toString(), xml.characterOffset() - 1);
            // Moves to the block's end tag, so anything nested in it is passed over and the
            // recorded ranges cannot overlap.
            xml.skipCurrentElement();
            // Also catches -1, when the tag was not found.
            if (start < root_end)
                throw Failure(QStringLiteral("the SVG's metadata could not be found in place"));
            rdf_blocks.append({start, xml.characterOffset()});
        }
    }
    // The loop ends on a parse error too, so the offsets count only after this test.
    if (xml.hasError())
        throw Failure(QStringLiteral("the SVG is not well-formed XML: ") + xml.errorString());
    if (root_end < 0)
        throw Failure(QStringLiteral("the SVG has no root element"));

    // With root_end 10, one block at [30, 50) and 80 characters in all, the result is 0 to 10, the
    // new block, 10 to 30, then 50 to 80.
    QString result = text.left(root_end) + rdf_block(metadata);
    qsizetype from = root_end;
    for (const auto& [start, end] : std::as_const(rdf_blocks)) {
        result += text.sliced(from, start - from);
        from = end;
    }
    result += text.sliced(from);
    const QByteArray bytes = result.toUtf8();
    // Offsets past entity expansions could mislead the cut: what comes out must
    // read back whole, with the metadata asked for.
    QXmlStreamReader check(bytes);
    while (!check.atEnd())
        check.readNext();
    if (check.hasError() || read_artwork_metadata(bytes) != metadata)
        throw Failure(QStringLiteral("the SVG's metadata could not be rewritten in place"));
    return bytes;
}

} // namespace quorvane
