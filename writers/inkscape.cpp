#include "writers/inkscape.h"
#include "writers/failure.h"

namespace quorvane {
QString find_inkscape_executable() { return {}; }
InkscapeResult run_inkscape(const QStringList&, const std::function<bool()>&) { throw Failure(QStringLiteral("Inkscape runner not built yet")); }
} // namespace quorvane
