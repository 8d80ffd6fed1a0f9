#pragma once

// Reads back the metadata a delivered file carries, as a platform reading the
// upload would find it. Reads only; never throws.

#include "writers/artwork_metadata.h"

#include <QString>

namespace quorvane {

struct MetadataReading {
    QString error; // set when the file's metadata cannot be read
    ArtworkMetadata metadata;
};

// By the name's extension: JPEG, PNG and EPS through Exiv2 (XMP dc:title and
// dc:description x-default, dc:subject in order, dc:creator, dc:rights; IPTC
// when the file has no XMP), SVG as read_artwork_metadata reads its source,
// ZIP through its first PNG member. Texts are as stored, not tidied. The file
// is opened by its name's own bytes.
MetadataReading read_delivered_metadata(const QString& path);

} // namespace quorvane
