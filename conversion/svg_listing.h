#pragma once

#include <QString>
#include <QStringList>

namespace quorvane {

// The name of the output root inside the chosen folder.
inline constexpr const char* output_root_name = "Microstock_Ready";

struct SvgListing {
    QStringList svg_files; // the folder joined with each kept name, in listing order
    QString error;         // the system's reason when the folder cannot be listed
};

// Lists the folder's top-level entries in the order the system yields them (no
// sorting), keeping every name that ends with ".svg" in any case, hidden
// entries and sub-folders included.
SvgListing list_svg_files(const QString& folder);

// The source file's name without its last extension: the name its outputs
// share. A dot preceded only by dots does not begin one.
QString base_name_of(const QString& file_name);

// The folder joined with the output root's name.
QString output_root_for(const QString& folder);

} // namespace quorvane
