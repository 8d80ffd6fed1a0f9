#pragma once

// Each platform's own metadata file in its folder of the delivery: the CSV a
// platform takes on its site to fill in the titles and keywords of a batch,
// in the columns and limits it publishes. Only platforms that publish such a
// format get one. The file is handed to the platform on its site, never with
// the artwork: the upload leaves it, the check judges it.

#include "writers/artwork_metadata.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <span>

namespace quorvane {

// What a column of a platform's CSV carries.
enum class MetadataColumn {
    file_name,            // the delivered file's name
    title,                // the title
    title_or_description, // the title, or the description when there is no title
    keywords,             // the keywords, comma-separated
    empty,                // a column the program has nothing for (a category, releases)
};

struct MetadataFileColumn {
    const char* header; // exactly as the platform publishes it
    MetadataColumn carries;
};

inline constexpr int no_metadata_limit = -1;

// Where the formats were read; the check's rule table cites the same pages.
inline constexpr const char* metadata_formats_read_on = "2026-12-17";
inline constexpr const char* shutterstock_metadata_csv_title =
    "Shutterstock contributor help: How do I include existing metadata with my content "
    "submission?";
inline constexpr const char* shutterstock_metadata_csv_url =
    "https://submit.shutterstock.com/help/en/articles/"
    "10617486-how-do-i-include-existing-metadata-with-my-content-submission";
inline constexpr const char* adobestock_metadata_csv_title =
    "Adobe Stock Contributor User Guide: CSV requirements (last updated on Jun 11, 2026)";
inline constexpr const char* adobestock_metadata_csv_url =
    "https://helpx.adobe.com/stock/contributor/manage-your-portfolio/csv-requirements-content.html";

// Adobe Stock's keywords: its portal takes at most 49 (Titles and keywords:
// "the tool lets you enter up to 49"), its CSV page says 50. One limit for
// the check and the CSV alike, the one both take.
inline constexpr int adobestock_max_keywords = 49;

// One platform's published CSV format, with where it was read.
struct PlatformMetadataFormat {
    const char* platform_key; // catalogue key
    const char* file_name;    // the file's name in the platform's folder
    std::span<const MetadataFileColumn> columns;
    int max_file_name_characters; // a longer name gets no row
    int max_title_characters;     // a longer title is cut at a word
    bool title_without_commas;    // commas in a title become spaces
    int max_keywords;             // the first ones are kept
    int max_rows;                 // rows after the header
    qint64 max_bytes;
    const char* source_title;
    const char* source_url;
    const char* read_on;
};

// Every platform with a published format, in catalogue order.
std::span<const PlatformMetadataFormat> platform_metadata_formats();

// The format of a platform (catalogue key), or null when it publishes none.
const PlatformMetadataFormat* platform_metadata_format(const QString& platform_key);

// Whether a name in a platform's folder is that platform's metadata file.
bool is_platform_metadata_file(const QString& platform_key, const QString& file_name);

// One delivered file and the metadata embedded in it.
struct DeliveredMetadata {
    QString file_name;
    ArtworkMetadata metadata;
};

// Why a delivered file gets no row: its name is longer than the format
// takes, or holds bytes that are not UTF-8 (the CSV could not name it).
// Empty when it gets one.
QString why_no_row(const PlatformMetadataFormat& format, const QString& file_name);

// A row's cells for one delivered file, the values cut to the format's
// limits; empty when why_no_row says it gets none.
QStringList platform_metadata_row(const PlatformMetadataFormat& format,
                                  const DeliveredMetadata& file);

// The whole file: the header, then one row per file in the byte order of
// their names (the same files give the same bytes, whatever order they came
// in), as csv_record writes them.
QByteArray platform_metadata_csv(const PlatformMetadataFormat& format,
                                 QList<DeliveredMetadata> files);

} // namespace quorvane
