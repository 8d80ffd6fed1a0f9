#pragma once

#include <QString>
#include <QtGlobal>

namespace quorvane {

// The lower-case hex SHA-256 of a regular file, and its size. Throws Failure.
QString file_sha256(const QString& path, qint64* size = nullptr);

} // namespace quorvane
