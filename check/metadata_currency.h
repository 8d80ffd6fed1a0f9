#pragma once

// Whether a delivered file still carries the metadata its source gives: the
// artist may edit the metadata sheet or an SVG after converting.

#include "writers/artwork_metadata.h"
#include "writers/metadata_sheet.h"

#include <QString>

namespace quorvane {

// What differs between the title, description and keywords (in order) a
// delivered file carries and those its source gives now: the source SVG's
// own metadata with its sheet row (none: null) laid over it, as a conversion
// lays it. Each differing field once, naming where its value now comes from:
// 'title "Old" where the sheet now gives "New"; keywords differ (3 now 5)'.
// Empty when the three match. Creator and rights are not compared: they come
// from the SVG alone.
QString metadata_difference(const ArtworkMetadata& delivered, const ArtworkMetadata& own,
                            const SheetRow* row);

} // namespace quorvane
