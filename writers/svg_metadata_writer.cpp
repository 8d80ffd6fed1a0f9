#include "writers/svg_metadata_writer.h"

#include "base/failure.h"

#include <QList>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <utility>

namespace quorvane {

namespace {

constexpr QStringView rdf_ns = u"http://www.w3.org/1999/02/22-rdf-syntax-ns#";

QString element(const char* name, const QString& text) {
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), text.toHtmlEscaped());
}

QString agent(const char* property, const QString& name) {
    return QStringLiteral("<%1><cc:Agent>%2</cc:Agent></%1>")
        .arg(QLatin1String(property), element("dc:title", name));
}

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
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(svg_bytes);
    if (decoder.hasError())
        throw Failure(QStringLiteral("the SVG is not UTF-8"));

    // Offsets into text: characterOffset() is where the token just read ends.
    QXmlStreamReader xml(text);
    qsizetype root_end = -1;
    QList<std::pair<qsizetype, qsizetype>> rdf_blocks; // [start, end)
    qsizetype before = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (root_end < 0) {
                root_end = xml.characterOffset();
                if (text.sliced(0, root_end).endsWith(QStringLiteral("/>")))
                    throw Failure(QStringLiteral("the SVG's root element is empty"));
            } else if (xml.namespaceUri() == rdf_ns && xml.name() == u"RDF") {
                xml.skipCurrentElement();
                rdf_blocks.append({before, xml.characterOffset()});
            }
        }
        before = xml.characterOffset();
    }
    if (xml.hasError())
        throw Failure(QStringLiteral("the SVG is not well-formed XML: ") + xml.errorString());
    if (root_end < 0)
        throw Failure(QStringLiteral("the SVG has no root element"));

    QString result = text.left(root_end) + rdf_block(metadata);
    qsizetype from = root_end;
    for (const auto& [start, end] : std::as_const(rdf_blocks)) {
        result += text.sliced(from, start - from);
        from = end;
    }
    result += text.sliced(from);
    return result.toUtf8();
}

} // namespace quorvane
