#pragma once

// The platforms' metadata rules applied to one delivered file: its title,
// description and keywords as read back, and its name.

#include "check/metadata_probe.h"

#include <QList>
#include <QString>

namespace quorvane {

// One broken metadata rule. The limit is empty where the rule's own limit
// says it.
struct MetadataFinding {
    const char* rule_id;
    QString measured;
    QString limit;
    QString advice;
};

// Whether the rule is one of those judge_metadata applies ("delivery.metadata"
// and each ".title", ".title_characters", ".keywords", ".file_name" and
// ".metadata" rule).
bool is_metadata_rule(const QString& rule_id);

// The rules of the platform (catalogue key) that the file breaks, in the
// table's order: each ".title", ".keywords", ".file_name" and ".metadata" rule
// of that platform, and "delivery.metadata" alone when the metadata could not
// be read. file_name is the delivered file's name, as listed.
QList<MetadataFinding> judge_metadata(const QString& platform_key, const QString& file_name,
                                      const MetadataReading& reading);

} // namespace quorvane
