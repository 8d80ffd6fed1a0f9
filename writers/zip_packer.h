#pragma once

#include <QString>
#include <QStringList>

namespace quorvane {

// Writes a new ZIP at zip_path (the file exists and is replaced) holding each
// of file_paths that exists, in order, under its last path component, Deflate
// at level 6, with the output date (output_date.h) and its permission bits; non-ASCII names
// in UTF-8 with the UTF-8 flag. With no entries it is a valid empty archive.
// Throws Failure with libzip's text.
void write_zip(const QString& zip_path, const QStringList& file_paths);

} // namespace quorvane
