#include "writers/platform_metadata_file.h"

#include "base/csv_table.h"
#include "base/native_path.h"

#include <algorithm>

namespace quorvane {

namespace {

using enum MetadataColumn;

constexpr const char* read_on = metadata_formats_read_on;

// Columns A to D, which the article says are required; the optional
// Illustration, Mature Content and Editorial columns "can be included or
// excluded", and the program knows none of them. Its Categories column
// stays for the artist (1 or 2 from Shutterstock's list) before the file is
// added on the Submit page. The article sets no length limit.
constexpr MetadataFileColumn shutterstock_columns[] = {
    {"Filename", file_name},
    {"Description", title_or_description},
    {"Keywords", keywords},
    {"Categories", empty},
};

// The template's headers; Category and Releases are optional and left empty.
constexpr MetadataFileColumn adobestock_columns[] = {
    {"Filename", file_name}, {"Title", title},    {"Keywords", keywords},
    {"Category", empty},     {"Releases", empty},
};

// MiriCanvas's CSV (the rule table's "Editing content - several items with
// a CSV") is one its site hands out for items already uploaded, keyed by its
// own ids, to edit and upload back: there is no format to make one for a new
// delivery. No other platform of the catalogue publishes a CSV format.
constexpr PlatformMetadataFormat formats[] = {
    {"shutterstock", "shutterstock-metadata.csv", shutterstock_columns, no_metadata_limit,
     no_metadata_limit, false, no_metadata_limit, no_metadata_limit, no_metadata_limit,
     shutterstock_metadata_csv_title, shutterstock_metadata_csv_url, read_on},
    {"adobestock", "adobestock-metadata.csv", adobestock_columns, 30, 70, true,
     adobestock_max_keywords, 5000, 1000000, adobestock_metadata_csv_title,
     adobestock_metadata_csv_url, read_on},
};

qsizetype characters_in(const QString& text) {
    return text.toUcs4().size();
}

// The first count characters (code points) of text.
QString first_characters(const QString& text, qsizetype count) {
    const QList<uint> ucs4 = text.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()),
                             std::min(count, ucs4.size()));
}

// Cut at the last space that keeps it within the limit, so no word is split;
// a single long word is cut where the limit falls.
QString cut_title(const QString& title, int limit) {
    if (limit == no_metadata_limit || characters_in(title) <= limit)
        return title;
    const QString head = first_characters(title, limit + 1);
    const qsizetype space = head.lastIndexOf(QLatin1Char(' '));
    return space > 0 ? head.left(space).trimmed() : first_characters(title, limit);
}

} // namespace

std::span<const PlatformMetadataFormat> platform_metadata_formats() {
    return formats;
}

const PlatformMetadataFormat* platform_metadata_format(const QString& platform_key) {
    for (const PlatformMetadataFormat& format : formats) {
        if (platform_key == QLatin1String(format.platform_key))
            return &format;
    }
    return nullptr;
}

bool is_platform_metadata_file(const QString& platform_key, const QString& file_name) {
    const PlatformMetadataFormat* format = platform_metadata_format(platform_key);
    return format && file_name == QLatin1String(format->file_name);
}

QString why_no_row(const PlatformMetadataFormat& format, const QString& file_name) {
    // A byte kept from a name that is not UTF-8 (native_path.h) has no text to write.
    for (const QChar c : file_name) {
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF)
            return QStringLiteral("a name that is not UTF-8 text");
    }
    if (format.max_file_name_characters != no_metadata_limit &&
        characters_in(file_name) > format.max_file_name_characters)
        return QStringLiteral("a name longer than %1 characters")
            .arg(format.max_file_name_characters);
    return {};
}

QStringList platform_metadata_row(const PlatformMetadataFormat& format,
                                  const DeliveredMetadata& file) {
    if (!why_no_row(format, file.file_name).isEmpty())
        return {};
    QString title = file.metadata.title;
    if (format.title_without_commas)
        title = title.replace(QLatin1Char(','), QLatin1Char(' ')).simplified();
    title = cut_title(title, format.max_title_characters);
    QStringList keywords = file.metadata.keywords;
    if (format.max_keywords != no_metadata_limit && keywords.size() > format.max_keywords)
        keywords = keywords.first(format.max_keywords);

    QStringList cells;
    for (const MetadataFileColumn& column : format.columns) {
        switch (column.carries) {
        case file_name:
            cells.append(file.file_name);
            break;
        case MetadataColumn::title:
            cells.append(title);
            break;
        case title_or_description:
            cells.append(title.isEmpty() ? file.metadata.description : title);
            break;
        case MetadataColumn::keywords:
            cells.append(keywords.join(QStringLiteral(", ")));
            break;
        case empty:
            cells.append(QString());
            break;
        }
    }
    return cells;
}

QByteArray platform_metadata_csv(const PlatformMetadataFormat& format,
                                 QList<DeliveredMetadata> files) {
    std::ranges::sort(files, [](const DeliveredMetadata& a, const DeliveredMetadata& b) {
        return native_path(a.file_name) < native_path(b.file_name);
    });
    QStringList header;
    for (const MetadataFileColumn& column : format.columns)
        header.append(QLatin1String(column.header));
    QByteArray bytes = csv_record(header);
    for (const DeliveredMetadata& file : files) {
        const QStringList row = platform_metadata_row(format, file);
        if (!row.isEmpty())
            bytes += csv_record(row);
    }
    return bytes;
}

} // namespace quorvane
