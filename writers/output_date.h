#pragma once

#include "base/owned_path.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <ctime>

// The one date written into outputs that carry one (an EPS's
// %%CreationDate, a ZIP entry's time). It never comes from the clock or from
// a file's time, so the same art and settings give the same bytes.

namespace quorvane {

// 1980-01-01 00:00:00 UTC: the earliest time a ZIP entry can hold.
inline constexpr std::time_t fixed_output_date = 315532800;

// SOURCE_DATE_EPOCH when it holds a whole number of seconds (up to the end
// of year 9999), else fixed_output_date.
std::time_t output_date();

// Why SOURCE_DATE_EPOCH cannot date the outputs, or empty when it is unset
// or usable.
QString source_date_epoch_problem();

// The date as cairo writes it after "%%CreationDate: ", C's asctime form in
// UTC and English whatever the locale: "Tue Jan  1 00:00:00 1980".
QByteArray eps_creation_date_text(std::time_t date);

// A ZIP entry's MS-DOS time and date fields for a date, in UTC (ZIP holds no
// zone), within what the fields can say (1980 to 2107).
struct DosDateTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};
DosDateTime dos_date_time(std::time_t date);

// Gives the EPS at path's header comment %%CreationDate the output date,
// for EPS files another program (Inkscape) wrote with the time of writing.
// An EPS without one is left as it is. Throws Failure.
void stamp_eps_creation_date(const OwnedPath& path);

} // namespace quorvane
