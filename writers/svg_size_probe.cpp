#include "writers/svg_size_probe.h"

namespace quorvane {
std::optional<SvgDimensions> probe_svg_dimensions(const QString&, QString* error) { *error = QStringLiteral("size probe not built yet"); return std::nullopt; }
} // namespace quorvane
