#include "writers/zip_packer.h"
#include "writers/failure.h"

namespace quorvane {
void write_zip(const QString&, const QStringList&) { throw Failure(QStringLiteral("ZIP writer not built yet")); }
} // namespace quorvane
