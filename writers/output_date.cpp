/*
 * Settles the date that outputs carry and writes it in the forms they need. One parser reads
 * SOURCE_DATE_EPOCH, and output_date takes its value while source_date_epoch_problem takes its
 * reason for a refusal; nothing is cached, so the environment is read again on each call. Two
 * converters turn a date into EPS text or ZIP fields, each clamping it to its own range first.
 * stamp_eps_creation_date puts that text into the header of an existing EPS.
 */
#include "writers/output_date.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"
#include "base/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace quorvane {

namespace {

// 9999-12-31 23:59:59 UTC: asctime's form has four digits for the year.
constexpr std::time_t latest_date = 253402300799;

std::time_t parsed_source_date_epoch(QString* problem) {
    if (!qEnvironmentVariableIsSet("SOURCE_DATE_EPOCH"))
        return fixed_output_date;
    const QByteArray text = qgetenv("SOURCE_DATE_EPOCH");
    // Digits only, because toLongLong alone would also take a sign or surrounding blanks. A
    // variable that is set but empty fails here and is reported, unlike an unset one.
    bool ok = !text.isEmpty() &&
              std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // toLongLong clears ok on overflow, so 99999999999999999999 is refused rather than read as 0.
    const qlonglong seconds = ok ? text.toLongLong(&ok) : 0;
    if (!ok || seconds > latest_date) {
        if (problem)
            *problem = QStringLiteral("SOURCE_DATE_EPOCH is not a whole number of seconds since "
                                      "1970 up to the year 9999: ") +
                       QString::fromLocal8Bit(text);
        return fixed_output_date;
    }
    return static_cast<std::time_t>(seconds);
}

std::tm utc_of(std::time_t date) {
    std::tm parts{};
    gmtime_r(&date, &parts);
    return parts;
}

constexpr char creation_date_key[] = "%%CreationDate:";

} // namespace

std::time_t output_date() {
    return parsed_source_date_epoch(nullptr);
}

QString source_date_epoch_problem() {
    QString problem;
    parsed_source_date_epoch(&problem);
    return problem;
}

QByteArray eps_creation_date_text(std::time_t date) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The clamp keeps the year at four digits, so the text is 24 characters for every date; -1
    // becomes the first second of 1970.
    const std::tm t = utc_of(std::clamp<std::time_t>(date, 0, latest_date));
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", days[t.tm_wday],
                  months[t.tm_mon], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return QByteArray(text);
}

DosDateTime dos_date_time(std::time_t date) {
    // 2107-12-31 23:59:58 UTC, the last even second the fields hold.
    constexpr std::time_t latest_dos = 4354819198;
    const std::tm t = utc_of(std::clamp<std::time_t>(date, fixed_output_date, latest_dos));
    // Seconds are stored halved, so an odd one rounds down, and years count from 1980. 2107-12-31
    // 23:59:58 gives time 23<<11 | 59<<5 | 29 = 49021 and date 127<<9 | 12<<5 | 31 = 65439.
    return {
        static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2)),
        static_cast<std::uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday)};
}

void stamp_eps_creation_date(const OwnedPath& path) {
    const UniqueFd fd(
        ::open(native_path(path.path()).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    // Reads errno when called, so call it straight after the system call that failed.
    const auto failure = [&](const char* verb) {
        return Failure(QLatin1String(verb) + path.path() + QStringLiteral(": ") +
                       system_reason(errno));
    };
    if (!fd)
        throw failure("Cannot open ");
    // The header comments come first; 64 KiB holds them many times over.
    QByteArray head(65536, '\0');
    const ssize_t got = ::pread(fd.get(), head.data(), static_cast<size_t>(head.size()), 0);
    if (got < 0)
        throw failure("Cannot read ");
    head.truncate(got);

    qsizetype line_start = 0;
    while (line_start < head.size()) {
        qsizetype line_end = head.indexOf('\n', line_start);
        if (line_end < 0)
            return; // a header line longer than the head: not one cairo writes
        const QByteArray line = head.mid(line_start, line_end - line_start);
        if (line.startsWith(creation_date_key)) {
            const qsizetype value_start = line_start + qsizetype(sizeof creation_date_key - 1);
            qsizetype value_end = line_end;
            if (value_end > value_start && head.at(value_end - 1) == '\r')
                --value_end;
            const QByteArray value = ' ' + eps_creation_date_text(output_date());
            const qsizetype room = value_end - value_start;
            // The new value is 25 bytes with its leading space. Where the old one was at least
            // that long, the file keeps its length; one of 20 bytes needs a full rewrite, since
            // everything after it moves by 5.
            if (value.size() <= room) {
                // In place: trailing blanks end a DSC comment's value harmlessly.
                const QByteArray padded = value.leftJustified(room, ' ');
                if (::pwrite(fd.get(), padded.constData(), static_cast<size_t>(padded.size()),
                             static_cast<off_t>(value_start)) != padded.size())
                    throw failure("Cannot write ");
                return;
            }
            QByteArray whole = read_source_file(path);
            whole.replace(value_start, room, value);
            write_file_atomically(path, whole);
            return;
        }
        // The first line is exempt from the % test. After it, a line without a leading %, an empty
        // one included, ends the search, so a match further down is left alone.
        if (line == "%%EndComments" || (line_start > 0 && !line.startsWith('%')))
            return;
        line_start = line_end + 1;
    }
}

} // namespace quorvane
