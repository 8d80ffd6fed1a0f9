#pragma once

// A platform's metadata file in its folder of the delivery, judged as what it
// is: the platform's published CSV format and limits, and one row per
// delivered file carrying the metadata embedded in that file.

#include "writers/platform_metadata_file.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace quorvane {

// One broken rule of the metadata file. The limit is empty where the rule's
// own limit says it.
struct MetadataFileFinding {
    const char* rule_id; // "<platform>.metadata_file" or "<platform>.metadata_file_limits"
    QString measured;
    QString limit;
    QString advice;
};

// A delivered file of the folder as the check read it back.
struct DeliveredReading {
    DeliveredMetadata file;
    bool readable = true; // false: its metadata could not be read, so its row is not compared
};

// Judges the file's bytes against the format, for the delivered files of its
// folder (the files of the kinds the platform takes, not the metadata file).
QList<MetadataFileFinding> judge_platform_metadata_file(const PlatformMetadataFormat& format,
                                                        const QByteArray& bytes,
                                                        const QList<DeliveredReading>& delivered);

// The same for the metadata file named file_name in a platform's folder
// (catalogue key): reads it and reads back the metadata of each of
// folder_names (the folder's entries) that is of a kind the platform takes.
// A file that cannot be read is a finding of its own.
QList<MetadataFileFinding> judge_platform_metadata_file_in(const QString& platform_key,
                                                           const QString& folder,
                                                           const QString& file_name,
                                                           const QStringList& folder_names);

} // namespace quorvane
