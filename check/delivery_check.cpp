/*
 * Judges a finished delivery: it walks the platform folders under the output root, probes what it
 * finds there against the rule table and gathers findings, per-file verdicts and per-platform
 * counts in one report. For each platform the EPS files go through Ghostscript in batches first,
 * then the entries are checked one by one, then missing files are looked for. The checks pass the
 * current platform and file to one another through member fields, and add() turns a broken rule
 * into a finding under those names. Advice on sizes is written last, into findings already in the
 * report, because it needs the measurements of all platforms. Sources, the metadata sheet and
 * Inkscape's location are looked up once and kept for the whole check.
 */
#include "check/delivery_check.h"

#include "base/failure.h"
#include "base/file_digest.h"
#include "base/file_io.h"
#include "base/file_kind.h"
#include "base/native_path.h"
#include "check/art_comparison.h"
#include "check/crop_margins.h"
#include "check/delivery_probes.h"
#include "check/eps_interpreter.h"
#include "check/eps_pictures.h"
#include "check/metadata_check.h"
#include "check/metadata_currency.h"
#include "check/picture_shrink.h"
#include "check/platform_metadata_check.h"
#include "check/size_advice.h"
#include "conversion/platform_catalogue.h"
#include "conversion/run_texts.h"
#include "conversion/svg_listing.h"
#include "writers/crop_check.h"
#include "writers/inkscape.h"
#include "writers/inkscape_screen.h"
#include "writers/metadata_sheet.h"
#include "writers/render_process.h"
#include "writers/svg_renderer.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace quorvane {

namespace {

// Megabytes and megapixels are both counted in millions, as LimitUnit defines them: a limit of 45
// MB is 45,000,000 bytes, not 47,185,920.
constexpr double million = 1e6;

// ---- text helpers -----------------------------------------------------------

QString number_text(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// A measured value with enough decimals that rounding does not make a failing
// value look like a passing one (3.9996 MP shown as "4.00").
QString measured_number(double value, const std::function<bool(double)>& passes) {
    // For callers that already know the value fails. With a minimum of 4, 3.9996 reads "4.00" and
    // then "4.000", which would both pass, so the loop goes on to "3.9996" and stops. Six decimals
    // is the end in any case.
    int decimals = 2;
    while (decimals < 6 && passes(number_text(value, decimals).toDouble()))
        ++decimals;
    return number_text(value, decimals);
}

// Level and none have no suffix: the PostScript level is worded where it is checked, and a rule
// without a unit has no number to show.
QString unit_suffix(LimitUnit unit) {
    switch (unit) {
    case LimitUnit::megapixels:
        return QStringLiteral(" MP");
    case LimitUnit::megabytes:
        return QStringLiteral(" MB");
    case LimitUnit::pixels:
        return QStringLiteral(" px");
    case LimitUnit::characters:
        return QStringLiteral(" characters");
    case LimitUnit::keywords:
        return QStringLiteral(" keywords");
    case LimitUnit::level:
    case LimitUnit::none:
        break;
    }
    return {};
}

// Gives the limit from the table when a check has no wording of its own: "4-25 MP" with both ends,
// ">= 4 MP" or "<= 60 keywords" with one, and an empty text with neither. no_limit is a fixed
// constant that is never computed, so comparing it exactly is enough.
QString limit_text(const PreflightRule& rule) {
    const QString suffix = unit_suffix(rule.unit);
    const bool has_min = rule.minimum != no_limit;
    const bool has_max = rule.maximum != no_limit;
    if (has_min && has_max)
        return QStringLiteral("%1-%2%3").arg(rule.minimum).arg(rule.maximum).arg(suffix);
    if (has_min)
        return QStringLiteral(">= %1%2").arg(rule.minimum).arg(suffix);
    if (has_max)
        return QStringLiteral("<= %1%2").arg(rule.maximum).arg(suffix);
    return {};
}

// Three cases, told apart by what the rule table leaves empty: no title means no source was found,
// a title without an address is shown alone (the recipe's own rules), and the rest get title,
// address and the day of reading.
QString source_text(const PreflightRule& rule) {
    const QString title = QString::fromUtf8(rule.source_title);
    const QString url = QString::fromUtf8(rule.source_url);
    if (title.isEmpty())
        return QStringLiteral("no published source found (searched %1)")
            .arg(QLatin1String(rule.read_on));
    if (url.isEmpty())
        return title;
    return QStringLiteral("%1 <%2> (read %3)").arg(title, url, QLatin1String(rule.read_on));
}

// "1 raster image", "3 raster images".
QString count_text(int count, const char* noun) {
    return QStringLiteral("%1 %2%3")
        .arg(count)
        .arg(QLatin1String(noun))
        .arg(QLatin1String(count == 1 ? "" : "s"));
}

QString megabytes_text(qint64 bytes) {
    return number_text(double(bytes) / million, 1) + QStringLiteral(" MB");
}

// The children of a check (the renderer, Ghostscript) get a share of the
// machine's memory and a time limit each, as a run's renders do.
ChildLimits check_child_limits() {
    // This is the general limit; judge_as_inkscape_draws starts from it and puts its own time
    // limit in place of the 120 seconds.
    ChildLimits limits = share_of_budget({default_memory_budget(), 0});
    limits.time_limit_seconds = 120;
    return limits;
}

// ---- the check --------------------------------------------------------------

// ".eps, .jpg files": what a platform's folder may hold.
QString kinds_text(const QList<FileKind>& kinds) {
    QStringList extensions;
    for (const FileKind kind : kinds)
        extensions.append(QString::fromLatin1(file_kind_extension(kind)));
    return extensions.join(QStringLiteral(", ")) + QStringLiteral(" files");
}

// The numbers are the colour types of a PNG header. A value outside the five the format defines is
// shown as a bare number, so a finding can still be worded for it.
QString colour_type_text(int colour_type) {
    switch (colour_type) {
    case 0:
        return QStringLiteral("greyscale");
    case 2:
        return QStringLiteral("RGB without alpha");
    case 3:
        return QStringLiteral("palette");
    case 4:
        return QStringLiteral("greyscale with alpha");
    case 6:
        return QStringLiteral("RGBA");
    }
    return QStringLiteral("colour type %1").arg(colour_type);
}

// Three components are called colour and not RGB, because the count alone does not tell which
// colour space the samples are in.
QString jpeg_components_text(int components) {
    switch (components) {
    case 1:
        return QStringLiteral("greyscale (1 component)");
    case 3:
        return QStringLiteral("colour (3 components)");
    case 4:
        return QStringLiteral("CMYK (4 components)");
    }
    return QStringLiteral("%1 components").arg(components);
}

// One check of one output root. An object serves a single run(), which moves the report out at its
// end. It must stay where it was built, since stop_ holds a pointer to it, and the observer must
// outlive it, as it is kept by reference.
class DeliveryCheck {
  public:
    // Members are built in the order they are declared below, not in the order written here. The
    // stop check, the renderer and the Ghostscript path are declared ahead of the size advisor and
    // the art comparison, which take them as arguments; moving those declarations would hand over
    // members not yet built.
    DeliveryCheck(QString output_root, const QString& source_folder, const CheckObserver& observer,
                  QStringList platform_keys)
        : platform_keys_(std::move(platform_keys)), observer_(observer),
          stop_([this] { return observer_.stop.stop_requested(); }),
          render_child_(check_child_limits()), ghostscript_(find_ghostscript()),
          sizes_(source_folder, render_child_, ghostscript_, stop_),
          art_(find_inkscape_executable(), render_child_, check_child_limits(), stop_),
          source_folder_(source_folder) {
        report_.output_root = std::move(output_root);
    }

    // Lists all folders before checking any, because two things need the whole picture: the total
    // for the progress report, and the set of converted sources that the folders are held against.
    // A stop ends the loop early, and the report then carries the findings so far and an error.
    PreflightReport run() {
        struct PlatformFolder {
            const PlatformEntry* entry;
            QString folder;
            QList<FolderEntry> entries;
            QString unreadable; // why a folder that is there cannot be listed
        };
        QList<PlatformFolder> folders;
        int total = 0;
        for (const PlatformEntry& entry : platform_catalogue()) {
            // An empty list of keys selects the whole catalogue.
            if (!platform_keys_.isEmpty() &&
                !platform_keys_.contains(QLatin1String(entry.platform_key)))
                continue;
            const QString folder =
                join_path(report_.output_root, QString::fromLatin1(entry.platform_name));
            QList<FolderEntry> entries;
            try {
                entries = list_folder(folder);
            } catch (const Failure& failure) {
                struct stat status {};
                // Only a name that does not exist lets the platform be skipped without a finding.
                // lstat looks at the name itself, so a symbolic link that leads nowhere counts as
                // present and is reported as unreadable.
                if (::lstat(native_path(folder).constData(), &status) != 0 && errno == ENOENT)
                    continue; // no folder for that platform
                // A folder the check cannot read is not a delivery it accepts.
                folders.append({&entry, folder, {}, failure.text()});
                continue;
            }
            total += int(entries.size());
            folders.append({&entry, folder, std::move(entries), {}});
        }
        // The sources some platform folder holds a delivery of: converted,
        // so every platform folder of the run should hold theirs.
        QSet<QString> converted;
        for (const PlatformFolder& platform : std::as_const(folders)) {
            const QList<FileKind> kinds = delivered_kinds(*platform.entry);
            for (const FolderEntry& entry : platform.entries) {
                const qsizetype dot = entry.name.lastIndexOf(QLatin1Char('.'));
                // A file of a kind the platform delivers stands for its source: "cat.eps" in a
                // folder that expects EPS marks "cat" as converted. Names whose only dot comes
                // first, such as ".eps", have no base name and are left out.
                if (dot > 0 && kinds.contains(file_kind_of(entry.name)))
                    converted.insert(entry.name.left(dot));
            }
        }
        int checked = 0;
        for (const PlatformFolder& platform : std::as_const(folders)) {
            begin_platform(*platform.entry, platform.folder);
            if (!platform.unreadable.isEmpty()) {
                // The folder itself is reported under the name ".". No entry is checked, but add()
                // puts the name in worst_, so the platform's summary shows one refused file
                // instead of an empty folder that looks accepted.
                file_ = QStringLiteral(".");
                add("delivery.opens",
                    QStringLiteral("the folder cannot be read: ") + platform.unreadable,
                    QStringLiteral("a folder the check can read"),
                    QStringLiteral("give yourself read access to the folder (chmod u+rx) and check "
                                   "again"));
                end_platform();
                continue;
            }
            // Must be filled before the first entry is checked: the search for a partner file, the
            // platform's metadata file and the search for missing deliveries all look names up
            // here.
            names_.clear();
            for (const FolderEntry& entry : platform.entries)
                names_.append(entry.name);
            // Both batches run ahead of the entries, since check_eps and check_zip only look up
            // the results by path. Called later, they would leave those lookups empty, and an EPS
            // that fails in Ghostscript would get no finding for it.
            interpret_eps(platform.entries);
            draw_eps(platform.entries);
            for (const FolderEntry& entry : platform.entries) {
                // Asked between files, so the one in hand is finished first. The helpers below
                // return quietly when they are stopped and count on this test to end the run.
                if (observer_.stop.stop_requested()) {
                    report_.error = QStringLiteral("the check was stopped");
                    return std::move(report_);
                }
                if (observer_.checking)
                    observer_.checking(platform_, entry.name);
                check_entry(entry);
                if (observer_.progress)
                    observer_.progress(++checked, total);
            }
            // Before end_platform, so that missing files are counted in the platform's summary as
            // refused.
            check_missing_deliveries(converted);
            end_platform();
        }
        try {
            advise_sizes();
        } catch (const StopRequested&) {
            report_.error = QStringLiteral("the check was stopped");
        }
        return std::move(report_);
    }

  private:
    // Sets what stays the same for a whole platform. worst_ has to start empty, since file names
    // repeat from folder to folder and an old verdict would otherwise carry over.
    void begin_platform(const PlatformEntry& entry, const QString& folder) {
        platform_ = QString::fromLatin1(entry.platform_name);
        key_ = QString::fromLatin1(entry.platform_key);
        folder_ = folder;
        expected_ = delivered_kinds(entry);
        worst_.clear();
    }

    // The tests go from what an entry is to what it holds: not a file, a leftover temporary, the
    // platform's own metadata file, an unexpected kind. Each of these returns, so the probes see
    // just the kinds this platform delivers.
    void check_entry(const FolderEntry& entry) {
        // A dot, "qv-", exactly six letters or digits, then nothing or a further extension:
        // ".qv-a1B2c3" and ".qv-a1B2c3.eps" match, ".qv-notes.eps" does not, having five.
        static const QRegularExpression temporary(QStringLiteral("^\\.qv-[A-Za-z0-9]{6}(\\..*)?$"));
        file_ = entry.name;
        // Entered without a verdict before any check, so that a file without findings is still
        // counted, as accepted.
        worst_.insert(file_, std::nullopt);
        JudgedFile judged;
        judged.platform = platform_;
        judged.file = entry.name;
        judged.kind = file_kind_of(entry.name);
        judged.regular = entry.type == FolderEntry::Type::file;
        // The digest first: the verdicts below are of these bytes. A file
        // that cannot be read gets no digest and its probe's finding.
        if (judged.regular) {
            try {
                judged.sha256 = file_sha256(join_path(folder_, entry.name), &judged.size);
            } catch (const Failure&) {
            }
        }
        judged_.append(judged);
        if (entry.type != FolderEntry::Type::file) {
            add("delivery.recipe",
                entry.type == FolderEntry::Type::folder ? QStringLiteral("a folder")
                                                        : QStringLiteral("not a regular file"),
                QStringLiteral("files only"), QStringLiteral("remove it from the folder"));
            return;
        }
        // Ahead of the test of the kind, because a temporary such as ".qv-a1B2c3.eps" has an
        // expected extension and would otherwise be judged as a delivered EPS.
        if (temporary.match(file_).hasMatch()) {
            add("delivery.recipe", QStringLiteral("a temporary file"),
                QStringLiteral("finished files only"),
                QStringLiteral("left by a conversion still running or cut short: wait for it, "
                               "or delete the file and convert again"));
            return;
        }
        // Also ahead of the test of the kind: this file has rules of its own and returns here, so
        // it gets neither the recipe finding for unexpected files nor the check of embedded
        // metadata.
        if (is_platform_metadata_file(key_, file_)) {
            for (const MetadataFileFinding& found :
                 judge_platform_metadata_file_in(key_, folder_, file_, names_))
                add(found.rule_id, found.measured, found.limit, found.advice);
            return;
        }
        const qsizetype dot = file_.lastIndexOf(QLatin1Char('.'));
        const FileKind kind = file_kind_of(file_);
        if (!expected_.contains(kind)) {
            const QString extension = dot < 0 ? QString() : file_.mid(dot + 1);
            add("delivery.recipe", QStringLiteral("a .%1 file").arg(extension),
                kinds_text(expected_),
                QStringLiteral("not made for this platform: remove it before uploading"));
            return;
        }
        // base_ and path_ are set here and nowhere else. The check methods below read them, so
        // they must not be called for an entry that returned earlier; base_ keeps every dot but
        // the last, making "a.b" of "a.b.eps".
        base_ = file_.left(dot);
        path_ = join_path(folder_, file_);
        switch (kind) {
        case FileKind::eps:
            check_eps();
            break;
        case FileKind::jpeg:
            check_jpeg();
            break;
        case FileKind::png:
            check_png();
            break;
        case FileKind::svg:
            check_svg();
            break;
        case FileKind::zip:
            check_zip();
            break;
        case FileKind::other:
            break;
        }
        // Has to come after the probe of the kind, whose findings decide whether the metadata is
        // looked at.
        check_metadata();
    }

    // A converted source whose delivery this folder lacks: a conversion
    // that could not make it (an EPS Inkscape failed, say) delivered less
    // than the platform's recipe promises.
    void check_missing_deliveries(const QSet<QString>& converted) {
        const QHash<QString, QString>& sources = source_svgs();
        QStringList bases(converted.begin(), converted.end());
        // A set has no fixed order; sorting makes the findings come out in the same order in each
        // run.
        bases.sort();
        QSet<QString> present(names_.begin(), names_.end());
        for (const QString& base : std::as_const(bases)) {
            if (!sources.contains(base))
                continue; // a delivery without a source here says nothing of a run
            for (const FileKind kind : std::as_const(expected_)) {
                const QString name = base + QLatin1String(file_kind_extension(kind));
                if (present.contains(name))
                    continue;
                // The finding goes under the name the file would have had. add() then creates an
                // entry in worst_ for it, so the summary counts a refused file although the folder
                // has none; the list of judged files, filled from real entries, does not gain one.
                file_ = name;
                add("delivery.complete",
                    QStringLiteral("missing, though %1 has other files in this delivery")
                        .arg(file_name_of(sources.value(base))),
                    QStringLiteral("every file the platform's recipe makes of each source"),
                    QStringLiteral("convert again; where the file is still not made, the "
                                   "conversion's log says why"));
            }
        }
    }

    // Closes the platform once its findings are complete. The verdicts are copied into the judged
    // files only now, because a later check of the same file may still make its verdict worse.
    void end_platform() {
        for (JudgedFile& judged : judged_)
            judged.worst = worst_.value(judged.file);
        report_.files.append(judged_);
        judged_.clear();
        PlatformSummary summary;
        summary.platform = platform_;
        // Goes by name, so a file with five findings counts once, under its worst verdict.
        // Accepted, warnings and refused add up to files.
        for (const std::optional<Verdict>& worst : std::as_const(worst_)) {
            ++summary.files;
            if (!worst)
                ++summary.accepted;
            else if (*worst == Verdict::warn)
                ++summary.warnings;
            else
                ++summary.refused;
        }
        report_.platforms.append(summary);
    }

    // The one way a finding enters the report. Platform and file come from the members, so those
    // must be set first; the verdict comes from the rule table and cannot be chosen by the caller.
    // An empty limit is replaced by the table's own. The id must be in the table, as
    // preflight_rule aborts otherwise.
    void add(const char* rule_id, const QString& measured, const QString& limit = {},
             const QString& advice = {}) {
        const PreflightRule& rule = preflight_rule(rule_id);
        PreflightFinding finding;
        finding.platform = platform_;
        finding.file = file_;
        finding.rule_id = QString::fromLatin1(rule.id);
        finding.rule = QString::fromUtf8(rule.text);
        finding.measured = within_delivery(measured);
        finding.limit = limit.isEmpty() ? limit_text(rule) : limit;
        finding.source = source_text(rule);
        finding.source_title = QString::fromUtf8(rule.source_title);
        finding.source_url = QString::fromUtf8(rule.source_url);
        finding.read_on = QString::fromLatin1(rule.read_on);
        finding.verdict = rule.verdict;
        finding.advice = advice;
        report_.findings.append(finding);
        std::optional<Verdict>& worst = worst_[file_];
        // The first verdict is taken as it is, and after that only a refusal changes it: warn,
        // refuse, warn leaves refuse.
        if (!worst || rule.verdict == Verdict::refuse)
            worst = rule.verdict;
    }

    // Texts of the file system and of children name absolute paths; a report
    // names a delivered file by its platform folder and name, a source by its
    // name.
    QString within_delivery(QString text) const {
        // The output root goes first because it may lie inside the source folder. With root /a/out
        // and source /a, "/a/out/P/x.png" becomes "P/x.png"; the other order would leave
        // "out/P/x.png".
        text.replace(report_.output_root + QLatin1Char('/'), QString());
        if (!source_folder_.isEmpty())
            text.replace(source_folder_ + QLatin1Char('/'), QString());
        return text;
    }

    // The upload pairs by the same rule: the same name before the extension,
    // the partner's kind.
    static QString blank_advice() {
        return QStringLiteral("the source shows nothing here: open it in Inkscape, make the "
                              "drawing visible and convert again");
    }

    // Compares the name up to the last dot and then the kind, so "a.b.eps" pairs with "a.b.jpg"
    // but not with "a.jpg".
    bool partner_exists(FileKind kind) const {
        return std::ranges::any_of(names_, [&](const QString& name) {
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            return dot >= 0 && name.left(dot) == base_ && file_kind_of(name) == kind;
        });
    }

    // Called from the EPS and from the JPEG, so whichever half is there carries the finding. When
    // both are there, neither does.
    void check_partner(const char* rule_id, FileKind kind) {
        if (!partner_exists(kind)) {
            const QString partner = base_ + QLatin1String(file_kind_extension(kind));
            add(rule_id, QStringLiteral("no %1 beside it").arg(partner),
                QStringLiteral("%1 present").arg(partner),
                QStringLiteral("both files are made together: convert again for %1")
                    .arg(platform_));
        }
    }

    // Findings that make the rest pointless return early: a file that does not run to its end,
    // then one that shows nothing. The platform's rules follow, and the comparison with the source
    // comes last.
    void check_eps() {
        const EpsFacts eps = read_eps_facts(path_);
        const auto interpreted = interpreted_.constFind(path_);
        // Keeps the first cause found and tests the next only while there is none, so one broken
        // file gives one finding. The file's own structure is asked before Ghostscript, whose
        // message about a cut file would say less.
        QString broken = eps.error;
        if (broken.isEmpty() && !eps.ends_with_eof)
            broken = QStringLiteral("cut short: no %%EOF at its end");
        if (broken.isEmpty() && !eps.structure_error.isEmpty())
            broken = QStringLiteral("cut short: ") + eps.structure_error;
        // No entry means that Ghostscript did not run, as when it is not installed, and that is
        // not held against the file. Messages that already begin with its name are kept as they
        // are, to avoid naming it twice.
        if (broken.isEmpty() && interpreted != interpreted_.constEnd() &&
            !interpreted->error.isEmpty())
            broken = interpreted->error.startsWith(QLatin1String("Ghostscript "))
                         ? interpreted->error
                         : QStringLiteral("Ghostscript stops on it: ") + interpreted->error;
        if (!broken.isEmpty()) {
            add("delivery.opens", broken, QStringLiteral("an EPS that runs to its end"),
                broken.startsWith(QLatin1String("Ghostscript could not"))
                    ? QStringLiteral("the interpreter failed, not the file: check again, and if "
                                     "it fails again, see that Ghostscript runs (gs -v)")
                    : QStringLiteral("convert again for %1").arg(platform_));
            return;
        }
        // The interpreter ran and found no ink. The size rules are skipped, as an artwork of
        // nothing has no size to judge.
        if (interpreted != interpreted_.constEnd() && !interpreted->ink) {
            add("delivery.drawn",
                QStringLiteral(
                    "Ghostscript draws no mark (white on the white page counts as none)"),
                {}, blank_advice());
            return;
        }
        // Images made from transparency, masks or filters are named apart, since the source may
        // hold no bitmap at all: "3 raster images, 2 of them rasterised transparency, ...".
        const QString raster_measured =
            eps.fallback_images > 0
                ? QStringLiteral("%1, %2 of them rasterised transparency, masks, blend modes or "
                                 "filters")
                      .arg(count_text(eps.raster_images, "raster image"))
                      .arg(eps.fallback_images)
                : count_text(eps.raster_images, "raster image");
        const QString raster_advice =
            QStringLiteral("no option of the program avoids them: in the source SVG, flatten "
                           "transparency, masks, blend modes and filters and replace bitmaps "
                           "with vector shapes");
        if (key_ == QLatin1String("shutterstock")) {
            // Without a bounding box the page counts as 0 x 0 here, and check_artwork_size reports
            // that it is missing.
            SizeSubject subject =
                subject_of(true, {eps.bounding_box ? eps.bounding_box->width() : 0,
                                  eps.bounding_box ? eps.bounding_box->height() : 0});
            subject.bytes = eps.size;
            subject.bytes_grow_with_pixels = eps.raster_images > 0;
            const PreflightRule& size_rule = preflight_rule("shutterstock.file_size");
            // Recorded whether or not the file breaks it, here and for the other sizes: the
            // settings for all platforms are worked out from every subject, including those that
            // pass.
            subject.limits.append({&size_rule, SizeQuantity::megabytes});
            if (double(eps.size) > size_rule.maximum * million) {
                add("shutterstock.file_size", megabytes_text(eps.size));
                // Remembers the finding by position, for advise_sizes to fill in its advice later.
                // It must follow add() at once, and it stays right because findings are appended
                // and never removed or reordered. A reference would not do, as the list may move
                // when it grows.
                subject.findings.append(report_.findings.size() - 1);
            }
            const PreflightRule& version_rule = preflight_rule("shutterstock.eps_version");
            // Level 0 stands for a file that states none. It has to be tested by itself, since 0
            // is below the maximum of 3 and would pass.
            if (!eps.epsf_header || eps.language_level == 0 ||
                eps.language_level > version_rule.maximum) {
                const QString level =
                    eps.language_level == 0
                        ? QStringLiteral("no LanguageLevel")
                        : QStringLiteral("LanguageLevel %1").arg(eps.language_level);
                add("shutterstock.eps_version", eps.header + QStringLiteral(", ") + level,
                    QStringLiteral("EPSF header, LanguageLevel <= %1").arg(version_rule.maximum),
                    QStringLiteral("save it again as Illustrator 10 EPS"));
            }
            // Adds its limit, the artwork's size and perhaps a finding to the subject, so the
            // subject is stored only afterwards; a copy made earlier would lack them.
            check_artwork_size(eps, subject);
            subjects_.append(subject);
            if (eps.raster_images > 0)
                add("shutterstock.raster", raster_measured, QStringLiteral("none"), raster_advice);
            if (!eps.fonts.isEmpty()) {
                add("shutterstock.fonts",
                    QStringLiteral("embedded fonts: ") + eps.fonts.join(QStringLiteral(", ")),
                    QStringLiteral("none"),
                    QStringLiteral("convert the text to paths in the source SVG (Inkscape: Path "
                                   "> Object to Path)"));
            }
        } else if (key_ == QLatin1String("vectorstock")) {
            if (eps.raster_images > 0)
                add("vectorstock.raster", raster_measured, QStringLiteral("none"), raster_advice);
            check_partner("vectorstock.pair", FileKind::jpeg);
        } else if (key_ == QLatin1String("dreamstime")) {
            check_partner("dreamstime.pair", FileKind::jpeg);
        }
        // There is an entry only when draw_eps ran and the file has a source. A picture
        // Ghostscript could not draw leads to a warning that no comparison was made, not to
        // silence.
        if (const auto drawn = eps_pictures_.constFind(path_); drawn != eps_pictures_.constEnd()) {
            if (drawn->error.isEmpty())
                check_art(drawn->picture, eps_art_tolerance);
            else
                add("delivery.art_compared",
                    QStringLiteral("not compared with its source: Ghostscript does not draw it: ") +
                        drawn->error,
                    QStringLiteral("compared with its source as Inkscape draws it"),
                    QStringLiteral("convert again for %1").arg(platform_));
        }
    }

    // The delivered picture against its source as Inkscape draws it.
    // member names the file inside a package that picture is of.
    void check_art(const QImage& picture, double tolerance = raster_art_tolerance,
                   const QString& member = {}) {
        // An image whose file is gone is missing from any drawing of the
        // source: Inkscape's own has a broken-image mark in its place.
        const QString source = source_svg_of(base_);
        if (source.isEmpty())
            return;
        // Looked up once for each source, as the same source is compared again for other files and
        // platforms.
        if (!missing_images_.contains(source))
            missing_images_.insert(source, missing_image_links(source));
        // Reported in place of the comparison. The drawing to compare with would show the same gap
        // or a broken-image mark, so its verdict would say nothing of the artwork.
        if (const QStringList& missing = missing_images_[source]; !missing.isEmpty()) {
            add("delivery.art",
                QStringLiteral("the linked image %1 of %2 is missing")
                    .arg(missing.join(QStringLiteral(", ")), file_name_of(source)),
                QStringLiteral("every image the source links"),
                QStringLiteral("restore it or embed it (Inkscape: Extensions > Images > Embed "
                               "Images), and convert again"));
            return;
        }
        std::optional<ArtFinding> finding;
        try {
            finding = art_.judge(source_svg_of(base_), picture, tolerance);
        } catch (const StopRequested&) {
            return; // the run ends at the next file
        }
        // No finding means there is nothing to report. For a picture out of a ZIP the member's
        // name goes in front, because the finding itself is filed under the ZIP.
        if (finding)
            add(finding->rule_id,
                member.isEmpty() ? finding->measured
                                 : member + QStringLiteral(": ") + finding->measured,
                finding->limit, finding->advice);
    }

    // Draws the folder's EPS files that have a source with Ghostscript, small,
    // many to a run, to be compared with their source.
    // The EPS inside a ZIP is drawn too, from a copy in a scratch folder,
    // under the ZIP's own path.
    void draw_eps(const QList<FolderEntry>& entries) {
        // Starts over for each platform, ahead of the early return, so that a platform without EPS
        // or ZIP does not keep the pictures of the one before.
        eps_pictures_.clear();
        zip_members_.reset();
        const bool loose = expected_.contains(FileKind::eps);
        const bool zipped = expected_.contains(FileKind::zip);
        if (ghostscript_.isEmpty() || (!loose && !zipped))
            return;
        // The two lists run in step: a path and its key are appended together, after the last
        // point where a file can be skipped. The results are matched by position, so a path
        // without its key would give the later files each other's pictures.
        QStringList paths; // what Ghostscript draws
        QStringList keys;  // the delivered file each picture is of
        for (const FolderEntry& entry : entries) {
            const qsizetype dot = entry.name.lastIndexOf(QLatin1Char('.'));
            // Without a source there is nothing to compare with, so drawing the file would be
            // wasted work. interpret_eps has no such test, since a file must open whether or not
            // its source is still there.
            if (entry.type != FolderEntry::Type::file || dot <= 0 ||
                source_svg_of(entry.name.left(dot)).isEmpty())
                continue;
            const QString path = join_path(folder_, entry.name);
            const FileKind kind = file_kind_of(entry.name);
            if (loose && kind == FileKind::eps) {
                paths.append(absolute_path(path));
                keys.append(path);
            } else if (zipped && kind == FileKind::zip) {
                // The member is looked up under the ZIP's own base name: "cat.zip" has to hold
                // "cat.eps".
                const std::optional<QByteArray> eps =
                    zip_member(path, entry.name.left(dot) + QStringLiteral(".eps"));
                if (!eps)
                    continue; // the ZIP's own checks say why
                // Made at the first ZIP that yields an EPS, then shared. It is a member and not a
                // local of the loop, as the copies must still be there when Ghostscript runs after
                // it.
                if (!zip_members_)
                    zip_members_ = std::make_unique<ScratchFolder>();
                if (!zip_members_->is_valid())
                    continue;
                // Numbered by the keys so far. An accepted copy adds a key, so the next one gets
                // another number; a copy that failed adds none, and its number is used again.
                const OwnedPath copy =
                    zip_members_->file(QString::number(keys.size()) + QStringLiteral(".eps"));
                try {
                    write_file_atomically(copy, *eps);
                } catch (const Failure&) {
                    continue;
                }
                paths.append(copy);
                keys.append(path);
            }
        }
        try {
            const QList<EpsPicture> drawn =
                draw_eps_files(ghostscript_, paths, reference_side, check_child_limits(), stop_);
            // Relies on one picture for each path, in the order the paths were given.
            for (qsizetype i = 0; i < keys.size(); ++i)
                eps_pictures_.insert(keys[i], drawn[i]);
        } catch (const Failure&) {
            eps_pictures_.clear(); // without Ghostscript's pictures the EPS are not compared
        } catch (const StopRequested&) {
            eps_pictures_.clear();
        }
    }

    // The artwork's box in points: the marks Ghostscript made, else the
    // source's rendered ink at the setting the page matches, else the page.
    struct Artwork {
        // Width and height in points; 0 x 0 when the interpreter found no ink.
        Dimensions size;
        QString how; // how it was measured, for the report
        bool by_interpreter = false;
    };
    std::optional<Artwork> artwork_of(const QRectF& page) {
        const auto interpreted = interpreted_.constFind(path_);
        // An entry means Ghostscript has measured the file, and its answer is final: the source's
        // rendering is asked only when there is no entry.
        if (interpreted != interpreted_.constEnd()) {
            if (!interpreted->ink)
                return Artwork{{0, 0}, QStringLiteral("nothing drawn"), true};
            // Only ink on the page counts. Marks that run from 0 to 3000 on a page 2000 wide give
            // a width of 2000.
            const QRectF ink = interpreted->ink->intersected(
                QRectF(0, 0, page.width(), page.height()).translated(page.topLeft()));
            return Artwork{{ink.width(), ink.height()}, QStringLiteral("artwork"), true};
        }
        if (const std::optional<Dimensions> art =
                sizes_.source_artwork(base_, {page.width(), page.height()}))
            return Artwork{*art, QStringLiteral("artwork of the source SVG"), false};
        return std::nullopt;
    }

    // Judges the artwork's box, not the page, and falls back on the page when neither Ghostscript
    // nor a source can tell. The text of the finding names which of these was measured.
    void check_artwork_size(const EpsFacts& eps, SizeSubject& subject) {
        const PreflightRule& rule = preflight_rule("shutterstock.artwork_size");
        if (!eps.bounding_box) {
            add(rule.id, QStringLiteral("no %%BoundingBox"));
            return;
        }
        const QRectF& page = *eps.bounding_box;
        const std::optional<Artwork> artwork = artwork_of(page);
        const double w = artwork ? artwork->size.width : page.width();
        const double h = artwork ? artwork->size.height : page.height();
        const QString how = artwork ? artwork->how
                                    : QStringLiteral("page: no interpreter or source SVG to "
                                                     "measure the artwork");
        const SizeLimit limit{&rule, SizeQuantity::artwork_megapixels};
        // The limit and the size are stored before the verdict, so that the advisor also has them
        // for a file that passes.
        subject.limits.append(limit);
        subject.artwork = Dimensions{w, h};
        subject.artwork_by_interpreter = artwork && artwork->by_interpreter;
        const auto passes_mp = [&](double mp) { return limit.passes(mp); };
        // At 1 pt for 1 px, artwork of 1500 x 2000 pt is 3 MP, below the minimum of 4, and is
        // reported as "3.00 MP"; 2500 x 2000 pt is 5 MP and passes.
        const double mp = w * h / million;
        if (passes_mp(mp))
            return;
        add(rule.id,
            QStringLiteral("%1 MP (%2 %3 x %4 pt on a %5 x %6 pt page)")
                .arg(measured_number(mp, passes_mp), how, number_text(w, 2), number_text(h, 2),
                     number_text(page.width(), 2), number_text(page.height(), 2)));
        subject.findings.append(report_.findings.size() - 1);
    }

    // The size findings' advice, when every platform was checked: a
    // platform that refuses a file at any size gets none, and a run of
    // several platforms gets the settings they all accept.
    void advise_sizes() {
        // Rules whose finding no change of size can cure.
        static const QStringList refused_at_any_size{QStringLiteral("shutterstock.raster"),
                                                     QStringLiteral("shutterstock.fonts"),
                                                     QStringLiteral("vectorstock.raster")};
        for (SizeSubject& subject : subjects_) {
            for (const PreflightFinding& f : std::as_const(report_.findings)) {
                // Matched by platform and base name and not by the whole file name. The subject
                // then holds the text of the rule that refuses it, and subjects without a size
                // finding are marked too, because the common settings below are worked out from
                // all of them.
                if (f.platform == subject.platform && base_name_of(f.file) == subject.base &&
                    refused_at_any_size.contains(f.rule_id))
                    subject.refused_at_any_size = f.rule;
            }
            if (subject.findings.isEmpty())
                continue;
            const QString advice = sizes_.advice(subject);
            // Writes into findings already in the report, at the positions noted when they were
            // added. One piece of advice covers all size findings of the file, so that two limits
            // do not get two answers.
            for (const qsizetype i : std::as_const(subject.findings))
                report_.findings[i].advice = advice;
        }
        // Common settings mean something only from two checked platforms on.
        if (report_.platforms.size() >= 2 && !subjects_.isEmpty())
            report_.run_settings = sizes_.common_settings(subjects_);
    }

    // A delivered file of the platform being checked with size rules.
    SizeSubject subject_of(bool eps, const Dimensions& page) const {
        SizeSubject subject;
        subject.platform = platform_;
        subject.base = base_;
        subject.eps = eps;
        subject.page = page;
        return subject;
    }

    // Runs the folder's EPS files through Ghostscript, many to a run.
    void interpret_eps(const QList<FolderEntry>& entries) {
        // Emptied first for the reason given in draw_eps. An empty table also means "not
        // interpreted" to check_eps and artwork_of.
        interpreted_.clear();
        if (ghostscript_.isEmpty() || !expected_.contains(FileKind::eps))
            return;
        QStringList paths;
        for (const FolderEntry& entry : entries) {
            if (entry.type == FolderEntry::Type::file && file_kind_of(entry.name) == FileKind::eps)
                paths.append(absolute_path(join_path(folder_, entry.name)));
        }
        try {
            const QList<EpsInterpretation> results =
                interpret_eps_files(ghostscript_, paths, check_child_limits(), stop_);
            // Ghostscript gets absolute paths, but check_eps looks a file up by path_, which is
            // the folder joined with the name. The key is built in that same way; the absolute
            // path would not be found when the folder was given as a relative one.
            for (qsizetype i = 0; i < paths.size(); ++i)
                interpreted_.insert(join_path(folder_, file_name_of(paths[i])), results[i]);
        } catch (const Failure& failure) {
            // Not measured is not accepted: each file says why.
            interpreted_.clear();
            // Each file gets the failure as its error, which check_eps reports under
            // delivery.opens. An empty table would let the files through unmeasured.
            for (const QString& path : paths)
                interpreted_.insert(
                    join_path(folder_, file_name_of(path)),
                    {QStringLiteral("Ghostscript could not measure it: ") + failure.text(),
                     std::nullopt});
        } catch (const StopRequested&) {
            interpreted_.clear();
        }
    }

    void check_jpeg() {
        // Handed to the reader of the facts, so that one pass over the file also gives the small
        // picture for the comparison. Without a source a null pointer goes in, and no picture is
        // asked for.
        PictureShrink small(delivered_side);
        const bool compared = !source_svg_of(base_).isEmpty();
        const JpegFacts jpeg = read_jpeg_facts(path_, compared ? &small : nullptr);
        if (!jpeg.error.isEmpty()) {
            add("delivery.opens", jpeg.error, QStringLiteral("a whole JPEG"),
                QStringLiteral("convert again for %1").arg(platform_));
            return;
        }
        // A blank picture returns before the size rules and the comparison, which would add
        // findings with the same cause.
        if (!jpeg.drawn) {
            add("delivery.drawn", QStringLiteral("every pixel white"), {}, blank_advice());
            return;
        }
        const QString size_text = QStringLiteral("%1 x %2 px").arg(jpeg.width).arg(jpeg.height);
        const QString rgb_advice =
            QStringLiteral("the program writes RGB JPEGs: this one was made or changed elsewhere; "
                           "convert again");
        if (key_ == QLatin1String("vectorstock")) {
            if (jpeg.components != 3)
                add("vectorstock.preview_rgb", jpeg_components_text(jpeg.components),
                    QStringLiteral("RGB"), rgb_advice);
            const PreflightRule& rule = preflight_rule("vectorstock.preview_size");
            SizeSubject subject = subject_of(false, {double(jpeg.width), double(jpeg.height)});
            subject.limits.append({&rule, SizeQuantity::page_longer_side});
            // The longer side alone decides: 1200 x 800 passes the minimum of 1000, 900 x 900 does
            // not.
            if (!subject.limits.first().passes(std::max(jpeg.width, jpeg.height))) {
                add(rule.id, size_text, QStringLiteral(">= %1 px wide or high").arg(rule.minimum));
                subject.findings.append(report_.findings.size() - 1);
            }
            subjects_.append(subject);
            check_partner("vectorstock.pair", FileKind::eps);
        } else if (key_ == QLatin1String("dreamstime")) {
            if (jpeg.components != 3)
                add("dreamstime.jpeg_rgb", jpeg_components_text(jpeg.components),
                    QStringLiteral("RGB"), rgb_advice);
            const PreflightRule& rule = preflight_rule("dreamstime.jpeg_size");
            SizeSubject subject = subject_of(false, {double(jpeg.width), double(jpeg.height)});
            subject.limits.append({&rule, SizeQuantity::page_megapixels});
            const auto passes_mp = [&](double mp) { return subject.limits.first().passes(mp); };
            // The width is made a double before the product, as 50000 x 50000 would not fit a
            // 32-bit integer. 2000 x 1400 gives 2.8, below the minimum of 3, and the finding reads
            // "2.80 MP (2000 x 1400 px)".
            const double mp = double(jpeg.width) * jpeg.height / million;
            if (!passes_mp(mp)) {
                add(rule.id,
                    QStringLiteral("%1 MP (%2)").arg(measured_number(mp, passes_mp), size_text));
                subject.findings.append(report_.findings.size() - 1);
            }
            subjects_.append(subject);
            check_partner("dreamstime.pair", FileKind::eps);
        }
        if (compared)
            check_art(small.finish());
    }

    // Canva's rules are applied without a look at key_, so this holds while no other platform's
    // folder takes a loose PNG. The PNG made for PNGTree sits in a ZIP and goes through check_zip.
    void check_png() {
        PictureShrink small(delivered_side);
        const bool compared = !source_svg_of(base_).isEmpty();
        const PngFacts png = read_png_facts(path_, compared ? &small : nullptr);
        if (!png.error.isEmpty()) {
            add("delivery.opens", png.error, QStringLiteral("a whole PNG"),
                QStringLiteral("convert again for %1").arg(platform_));
            return;
        }
        if (!png.drawn) {
            add("delivery.drawn", QStringLiteral("every pixel transparent"), {}, blank_advice());
            return;
        }
        SizeSubject subject = subject_of(false, {double(png.width), double(png.height)});
        subject.bytes = png.size;
        // Set for every PNG, while check_eps sets it only for an EPS that holds raster images.
        subject.bytes_grow_with_pixels = true;
        const PreflightRule& file_rule = preflight_rule("canva.file_size");
        subject.limits.append({&file_rule, SizeQuantity::megabytes});
        if (double(png.size) > file_rule.maximum * million) {
            add(file_rule.id, megabytes_text(png.size));
            subject.findings.append(report_.findings.size() - 1);
        }
        // Both parts must match. A 16-bit RGBA file fails on its depth, and an 8-bit palette file
        // on its colour type, reported as "8-bit palette".
        if (png.bit_depth != 8 || png.colour_type != 6) {
            add("canva.png_format",
                QStringLiteral("%1-bit %2")
                    .arg(png.bit_depth)
                    .arg(colour_type_text(png.colour_type)),
                QStringLiteral("8-bit RGBA"),
                QStringLiteral("the program writes 8-bit RGBA PNGs: this one was made or changed "
                               "elsewhere; convert again"));
        }
        const PreflightRule& rule = preflight_rule("canva.png_size");
        const SizeLimit limit{&rule, SizeQuantity::page_megapixels};
        subject.limits.append(limit);
        const auto passes_mp = [&](double mp) { return limit.passes(mp); };
        // 1800 x 2000 px is 3.6 MP and falls short of the minimum of 4.
        const double mp = double(png.width) * png.height / million;
        if (!passes_mp(mp)) {
            add(rule.id, QStringLiteral("%1 MP (%2 x %3 px)")
                             .arg(measured_number(mp, passes_mp))
                             .arg(png.width)
                             .arg(png.height));
            subject.findings.append(report_.findings.size() - 1);
        }
        subjects_.append(subject);
        if (compared)
            check_art(small.finish());
    }

    void check_svg() {
        // Not const, because place_drawing below completes the facts with what the renderer
        // measured.
        SvgFacts svg = read_svg_facts(path_);
        if (!svg.error.isEmpty()) {
            add("delivery.opens", svg.error, QStringLiteral("a well-formed SVG"),
                QStringLiteral("the file comes from the source SVG: repair the source"));
            return;
        }
        // What the renderer cannot measure is a finding of the rules that
        // measure, never a pass.
        QString unmeasured;
        // A failure to measure does not end the check: the text is passed on, and the rules that
        // need no measurement are still judged.
        try {
            place_drawing(svg, render_child_.measure(path_, SizeRequest{}, stop_));
        } catch (const Failure& failure) {
            unmeasured = failure.text();
        }
        if (key_ == QLatin1String("adobestock"))
            check_adobe_svg(svg, unmeasured);
        else if (key_ == QLatin1String("miricanvas"))
            check_miricanvas_svg(svg, unmeasured);
    }

    // The source SVG of a base name beside the output root; empty when there
    // is none.
    QString source_svg_of(const QString& base_name) { return source_svgs().value(base_name); }
    // Every source beside the output root, by base name, listed once.
    const QHash<QString, QString>& source_svgs() {
        // A flag of its own tells "listed, and there are none" from "not listed yet", which an
        // empty table could not.
        if (!sources_listed_) {
            sources_listed_ = true;
            for (const QString& path : list_svg_files(source_folder_).svg_files)
                source_svgs_.insert(base_name_of(file_name_of(path)), path);
        }
        return source_svgs_;
    }
    QString source_svg() { return source_svg_of(base_); }

    const QString& inkscape() {
        // Empty optional: not searched yet. Empty string: searched, and Inkscape is not installed.
        if (!inkscape_)
            inkscape_ = find_inkscape_executable();
        return *inkscape_;
    }

    // What the artist can do about a delivered SVG that is not trimmed: how
    // the program made it decides whether converting again changes anything.
    QString crop_advice(const QString& margin_text) {
        // The advice for a source whose page is larger than its drawing. It serves by itself when
        // nothing more is known, and ends two of the longer texts below.
        const QString fit = QStringLiteral(
            "fit the page to the drawing in the source (Inkscape: Edit > Resize Page to "
            "Selection) and convert again");
        if (inkscape().isEmpty())
            return QStringLiteral("Inkscape is not installed, so the program delivered a copy of "
                                  "the source: install Inkscape and convert again (its crop trims "
                                  "the page), or ") +
                   fit;
        const QString source = source_svg();
        // No value when there is no source or one of the files cannot be read; both tests below
        // then fail and the plain advice is given.
        const std::optional<bool> copy =
            source.isEmpty() ? std::nullopt : same_bytes(source, path_);
        if (copy.value_or(false))
            return QStringLiteral("Inkscape's crop was refused (it cut or squeezed the drawing; "
                                  "the conversion log says which) or failed, so the program "
                                  "delivered a copy of the source, and converting again gives the "
                                  "same file: ") +
                   fit;
        // Past the test above a value can only be false: the files differ, so the delivery is
        // taken for Inkscape's crop, and what is left to explain is the margin it kept.
        if (copy && !margin_text.isEmpty())
            return QStringLiteral("Inkscape's crop keeps %1: something in the source lies there "
                                  "that shows nothing (a transparent or empty shape, a clipped "
                                  "part); delete it in the source and convert again")
                .arg(margin_text);
        return fit;
    }

    // The sides whose margin is below least: "left, top".
    static QString sides_beyond(const double (&margins)[4], double least) {
        const char* sides[] = {"left", "top", "right", "bottom"};
        QStringList beyond;
        for (int i = 0; i < 4; ++i) {
            // For a drawing cut by the page, least is the negative tolerance: margins of -3, 0, 5
            // and -0.2 with least -1 give "left" alone.
            if (margins[i] < least)
                beyond.append(QLatin1String(sides[i]));
        }
        return beyond.join(QStringLiteral(", "));
    }

    static double edge_tolerance(const QRectF& page) {
        // The qualified name is needed: inside the class the plain one finds this method, which
        // hides the namespace's function of the same name.
        return quorvane::edge_tolerance(page.width(), page.height());
    }

    void check_adobe_svg(const SvgFacts& svg, const QString& unmeasured) {
        const QString copy_advice = QStringLiteral("the file is a byte copy of the source SVG: ");
        const PreflightRule& size_rule = preflight_rule("adobestock.file_size");
        if (double(svg.size) > size_rule.maximum * million)
            add(size_rule.id, megabytes_text(svg.size), {},
                copy_advice + QStringLiteral("make the source smaller (embedded data, fewer "
                                             "decimals, simpler paths)"));
        // A file that states no version gets no finding, only one that states another than 1.1.
        if (!svg.version.isEmpty() && svg.version != QLatin1String("1.1"))
            add("adobestock.svg_version", QStringLiteral("version=\"%1\"").arg(svg.version),
                QStringLiteral("version=\"1.1\""),
                copy_advice + QStringLiteral("save the source as SVG 1.1"));
        if (svg.raster_images > 0)
            add("adobestock.raster",
                QStringLiteral("%1 (%2...)")
                    .arg(count_text(svg.raster_images, "raster image"), svg.raster_example),
                QStringLiteral("none"),
                copy_advice +
                    QStringLiteral("replace the bitmaps with vector shapes in the source"));
        if (!unmeasured.isEmpty())
            add("adobestock.one_artboard",
                QStringLiteral("not measured: the renderer fails on it: ") + unmeasured,
                QStringLiteral("a drawing the renderer measures"),
                copy_advice + QStringLiteral("simplify what the renderer names in the source"));
        // Judged only when all three are known and something is drawn. A null drawing has no edges
        // that could lie outside.
        if (svg.drawing && !svg.drawing->isNull() && svg.artboard && svg.viewport) {
            const QRectF& art = *svg.artboard;
            const QRectF& ink = *svg.drawing;
            const double tolerance = edge_tolerance(*svg.viewport);
            // Positive where ink passes the artboard's edge. On an artboard from 0 to 100, ink
            // from -3 to 98 gives 3 at the left and -2 at the right, so at most the left can be
            // reported.
            const double overshoot[] = {art.left() - ink.left(), art.top() - ink.top(),
                                        ink.right() - art.right(), ink.bottom() - art.bottom()};
            const char* sides[] = {"left", "top", "right", "bottom"};
            QStringList beyond;
            double most = 0;
            for (int i = 0; i < 4; ++i) {
                if (overshoot[i] > tolerance) {
                    beyond.append(QLatin1String(sides[i]));
                    most = std::max(most, overshoot[i]);
                }
            }
            if (!beyond.isEmpty())
                add("adobestock.one_artboard",
                    QStringLiteral("drawing reaches %1 px beyond the viewBox (%2)")
                        .arg(number_text(most, 1), beyond.join(QStringLiteral(", "))),
                    QStringLiteral("within %1 px").arg(number_text(tolerance, 1)),
                    copy_advice +
                        QStringLiteral(
                            "move or delete what lies outside the artboard in the source"));
        }
    }

    // Whether drawing fills page to its edges, within the edge tolerance.
    static bool trimmed(const QRectF& page, const QRectF& drawing) {
        // An empty drawing is never trimmed, though its null rectangle could lie close to the
        // edges of a tiny page.
        if (drawing.isNull())
            return false;
        const double tolerance = edge_tolerance(page);
        // Absolute differences, so ink that sticks out of the page by more than the tolerance
        // fails just as a margin does.
        return std::abs(drawing.left() - page.left()) <= tolerance &&
               std::abs(drawing.top() - page.top()) <= tolerance &&
               std::abs(page.right() - drawing.right()) <= tolerance &&
               std::abs(page.bottom() - drawing.bottom()) <= tolerance;
    }

    // "a margin of 12.0 px at the left and top": the widest margins beyond
    // the tolerance.
    static QString widest_margin_text(const double (&margins)[4], double tolerance) {
        const char* sides[] = {"left", "top", "right", "bottom"};
        QStringList wide;
        double most = 0;
        for (int i = 0; i < 4; ++i) {
            if (margins[i] > tolerance) {
                wide.append(QLatin1String(sides[i]));
                most = std::max(most, margins[i]);
            }
        }
        // No side beyond the tolerance gives an empty text, which crop_advice takes as having no
        // margin to explain. Margins of 12, 8, 0 and 0 with a tolerance of 5 give "a margin of up
        // to 12.0 px at the left, top".
        if (wide.isEmpty())
            return {};
        return QStringLiteral("a margin of up to %1 px at the %2")
            .arg(number_text(most, 1), wide.join(QStringLiteral(", ")));
    }

    // A crop Inkscape made is judged as Inkscape draws it: page and drawing
    // become Inkscape's, and drawn_by says so. A copy of the source, or a
    // drawing Inkscape cannot make, keeps librsvg's measure.
    void judge_as_inkscape_draws(QRectF& page, QRectF& drawing, QString& drawn_by) {
        if (inkscape().isEmpty())
            return;
        const QString source = source_svg();
        // Unknown counts as a copy here, so a file that cannot be compared keeps the first
        // measure.
        if (source.isEmpty() || same_bytes(source, path_).value_or(true))
            return;
        try {
            ChildLimits limits = check_child_limits();
            limits.time_limit_seconds = default_crop_time_limit_seconds;
            const InkscapeInk drawn =
                ink_as_inkscape_draws(inkscape(), render_child_, path_, limits, stop_);
            // The three results are set only after the drawing has succeeded. A failure therefore
            // leaves the caller's page, drawing and wording as they were, never a mixture of two
            // renderers.
            page = QRectF(0, 0, drawn.page_width, drawn.page_height);
            drawing = drawn.ink;
            drawn_by = QStringLiteral(", as Inkscape draws it (it made the crop)");
        } catch (const Failure&) {
            // librsvg's measure stands.
        }
    }

    // Proportions, trim and gradients are judged independently, so one file can have a finding for
    // each of them.
    void check_miricanvas_svg(const SvgFacts& svg, const QString& unmeasured) {
        const QString source_advice = QStringLiteral("in the source SVG: ");
        if (!svg.view_box) {
            add("miricanvas.proportions", QStringLiteral("no viewBox"), QStringLiteral("a viewBox"),
                source_advice + QStringLiteral("add a viewBox matching the width and height"));
        } else if (svg.preserve_aspect_ratio.startsWith(QLatin1String("none"))) {
            add("miricanvas.proportions", QStringLiteral("preserveAspectRatio=\"none\""),
                QStringLiteral("preserveAspectRatio not none"),
                source_advice + QStringLiteral("remove preserveAspectRatio=\"none\""));
        }
        if (!unmeasured.isEmpty())
            add("miricanvas.trimmed",
                QStringLiteral("not measured: the renderer fails on it: ") + unmeasured,
                QStringLiteral("a drawing the renderer measures"),
                QStringLiteral("simplify what the renderer names in the source and convert "
                               "again"));
        if (svg.drawing && svg.viewport) {
            QRectF page = *svg.viewport;
            QRectF drawing = *svg.drawing;
            QString drawn_by;
            // Inkscape is started only when the first measure says the file is not trimmed. A file
            // that already passes costs no second drawing, and the second opinion can still turn
            // the finding into a pass.
            if (!trimmed(page, drawing))
                judge_as_inkscape_draws(page, drawing, drawn_by);
            // Taken after the possible second drawing, because page may now be Inkscape's and the
            // tolerance follows its size.
            const double tolerance = edge_tolerance(page);
            const QString limit = QStringLiteral("margins <= %1 px").arg(number_text(tolerance, 1));
            if (drawing.isNull()) {
                add("miricanvas.trimmed", QStringLiteral("nothing drawn") + drawn_by, limit,
                    crop_advice({}));
            } else {
                const QRectF& ink = drawing;
                // Positive where the page leaves room, negative where ink passes its edge. On a
                // page 200 wide, ink from 10 to 203 gives 10 at the left and -3 at the right, so
                // widest is 10 and cut is 3. With room on all four sides cut is negative and
                // cannot pass the test below.
                const double margins[] = {ink.left() - page.left(), ink.top() - page.top(),
                                          page.right() - ink.right(), page.bottom() - ink.bottom()};
                const double widest = *std::max_element(std::begin(margins), std::end(margins));
                const double cut = -*std::min_element(std::begin(margins), std::end(margins));
                const QString page_text =
                    QStringLiteral(" on a %1 x %2 px page")
                        .arg(number_text(page.width(), 1), number_text(page.height(), 1));
                // Tested before the margins: in a drawing that is both cut and loose, the lost
                // part matters more, and one finding for the rule is enough.
                if (cut > tolerance) {
                    add("miricanvas.trimmed",
                        QStringLiteral("the drawing is cut by the page: it reaches %1 px beyond "
                                       "it (%2)")
                                .arg(number_text(cut, 1), sides_beyond(margins, -tolerance)) +
                            page_text + drawn_by,
                        QStringLiteral("the whole drawing inside, within %1 px")
                            .arg(number_text(tolerance, 1)),
                        QStringLiteral("fit the page to the drawing in the source (Inkscape: "
                                       "Edit > Resize Page to Selection) and convert again"));
                } else if (widest > tolerance) {
                    add("miricanvas.trimmed",
                        QStringLiteral("margins %1/%2/%3/%4 px (left/top/right/bottom)")
                                .arg(number_text(std::max(0.0, margins[0]), 1),
                                     number_text(std::max(0.0, margins[1]), 1),
                                     number_text(std::max(0.0, margins[2]), 1),
                                     number_text(std::max(0.0, margins[3]), 1)) +
                            page_text + drawn_by,
                        limit, crop_advice(widest_margin_text(margins, tolerance)));
                }
            }
        }
        // The count covers all gradients in use, but no more than three are named.
        if (!svg.used_gradients.isEmpty())
            add("miricanvas.gradients",
                QStringLiteral("%1 in use (%2)")
                    .arg(count_text(int(svg.used_gradients.size()), "gradient"),
                         svg.used_gradients.mid(0, 3).join(QStringLiteral(", "))),
                QStringLiteral("none"),
                source_advice + QStringLiteral("replace the gradients with flat colours"));
    }

    void check_zip() {
        const bool compared = !source_svg_of(base_).isEmpty();
        // A side of 0 is passed when there is no source, as no picture is needed for a comparison
        // then.
        const ZipFacts zip = read_zip_facts(path_, compared ? delivered_side : 0);
        const QString expected = QStringLiteral("%1.png, then %1.eps").arg(base_);
        const QString advice = QStringLiteral("convert again for PNGTree");
        if (!zip.error.isEmpty()) {
            add("delivery.opens", QStringLiteral("does not open: ") + zip.error,
                QStringLiteral("a whole ZIP"), advice);
            return;
        }
        QStringList names;
        QStringList problems;
        for (const ZipEntryFacts& entry : zip.entries) {
            names.append(entry.name);
            if (!entry.problem.isEmpty())
                problems.append(entry.name + QStringLiteral(": ") + entry.problem);
        }
        const QStringList wanted{base_ + QStringLiteral(".png"), base_ + QStringLiteral(".eps")};
        // Compares the lists whole, so the order counts as well as the names: "cat.eps" ahead of
        // "cat.png" is a finding, and so is any third entry.
        if (names != wanted) {
            add("pngtree.package",
                names.isEmpty() ? QStringLiteral("no entries")
                                : QStringLiteral("entries ") + names.join(QStringLiteral(", ")),
                expected, advice);
        }
        // The members are compared with the source only when none is damaged and the names match
        // exactly. That match is also what makes the first entry certain to be the PNG.
        if (!problems.isEmpty())
            add("delivery.opens", problems.join(QStringLiteral("; ")),
                QStringLiteral("every member whole"), advice);
        else if (compared && names == wanted) {
            check_art(zip.entries.first().picture, raster_art_tolerance, base_ + ".png");
            // draw_eps filed the picture of the EPS inside under the ZIP's path, which is path_
            // here.
            if (const auto drawn = eps_pictures_.constFind(path_);
                drawn != eps_pictures_.constEnd()) {
                if (drawn->error.isEmpty())
                    check_art(drawn->picture, eps_art_tolerance, base_ + ".eps");
                else
                    add("delivery.art_compared",
                        QStringLiteral("%1.eps not compared with its source: Ghostscript does "
                                       "not draw it: ")
                                .arg(base_) +
                            drawn->error,
                        QStringLiteral("compared with its source as Inkscape draws it"), advice);
            }
        }
    }

    // After the file's own checks: a file that did not open, or a package to
    // be made again, has its finding already, and its metadata adds nothing.
    void check_metadata() {
        // The current file's findings are the last ones in the list, as add() appends them, so the
        // walk goes backwards and ends at the first that belongs to another file.
        for (qsizetype i = report_.findings.size() - 1; i >= 0; --i) {
            const PreflightFinding& finding = report_.findings[i];
            if (finding.platform != platform_ || finding.file != file_)
                break;
            if (finding.rule_id == QLatin1String("delivery.opens") ||
                finding.rule_id == QLatin1String("delivery.drawn") ||
                finding.rule_id == QLatin1String("pngtree.package"))
                return;
        }
        const MetadataReading reading = read_delivered_metadata(path_);
        for (const MetadataFinding& found : judge_metadata(key_, file_, reading))
            add(found.rule_id, found.measured, found.limit, found.advice);
        // Metadata that could not be read is not compared, since an empty reading would look like
        // outdated metadata and give a second finding for the same cause.
        if (reading.error.isEmpty()) // else delivery.metadata says so
            check_metadata_current(reading.metadata);
    }

    // The delivered metadata against what the source and the sheet give now.
    void check_metadata_current(const ArtworkMetadata& delivered) {
        const QString source = source_svg();
        if (source.isEmpty())
            return;
        const MetadataSheetReading& sheet = metadata_sheet();
        // A sheet that fails to read is reported for each delivered file with a source, since none
        // of them can then be shown to be up to date.
        if (!sheet.failure.isEmpty()) {
            add("delivery.metadata_current",
                QStringLiteral("the metadata sheet cannot be read: ") + sheet.failure,
                QStringLiteral("a metadata sheet that reads"),
                QStringLiteral("repair the metadata sheet and convert again"));
            return;
        }
        const std::optional<ArtworkMetadata>& own = own_metadata(source);
        if (!own)
            return; // an unreadable source gives nothing to compare with
        const auto row = sheet.rows.constFind(file_name_of(source));
        // A source without a row in the sheet is passed as a null pointer, and an empty answer
        // means that nothing differs.
        const QString difference =
            metadata_difference(delivered, *own, row == sheet.rows.cend() ? nullptr : &row.value());
        if (!difference.isEmpty())
            add("delivery.metadata_current", difference,
                QStringLiteral("the metadata the source SVG and the sheet give now"),
                QStringLiteral("convert the folder again: the files then carry the metadata "
                               "edited since"));
    }

    // What came of the one attempt to read the sheet: either a failure text, or the rows.
    struct MetadataSheetReading {
        QString failure;               // why the sheet cannot be read
        QHash<QString, SheetRow> rows; // by the SVG's file name
    };
    const MetadataSheetReading& metadata_sheet() {
        if (metadata_sheet_)
            return *metadata_sheet_;
        // Put in place before the reading starts, so that a failure is kept as well and the sheet
        // is not read again for the next file.
        MetadataSheetReading& read = metadata_sheet_.emplace();
        QStringList names;
        for (const QString& source : list_svg_files(source_folder_).svg_files)
            names.append(file_name_of(source));
        try {
            for (const SheetRow& row : read_metadata_sheet(source_folder_, names).rows)
                read.rows.insert(row.file, row);
        } catch (const Failure& failure) {
            read.failure = failure.text();
            // Worded for a run; the check converts nothing.
            const QLatin1String run_tail("; nothing was converted");
            // Cuts the ending a conversion would add: "X; nothing was converted" becomes "X". Any
            // other text stays whole.
            if (read.failure.endsWith(run_tail))
                read.failure.chop(run_tail.size());
        }
        return read;
    }

    // The source's own metadata; no value when the source cannot be read.
    const std::optional<ArtworkMetadata>& own_metadata(const QString& source) {
        // An unreadable source is remembered too, as an entry without a value, and is not opened
        // again for its other deliveries. The reference returned points into the table, so use it
        // before the next call, which may insert and move the entries.
        auto found = own_metadata_.find(source);
        if (found == own_metadata_.end()) {
            std::optional<ArtworkMetadata> own;
            try {
                own = read_artwork_metadata(read_source_file(source));
            } catch (const Failure&) {
            }
            found = own_metadata_.insert(source, own);
        }
        return *found;
    }

    // Findings are only ever appended during a run: subjects refer to them by position, and
    // check_metadata relies on their order.
    PreflightReport report_;
    const QStringList platform_keys_; // the platforms to check; empty: all
    const CheckObserver& observer_;
    StopCheck stop_;
    RenderChild render_child_;    // measures SVGs: a document never loads in this process
    QString ghostscript_;         // empty when none is installed
    SizeAdvisor sizes_;           // which settings pass the size rules
    // Kept over all platforms, since advise_sizes works on them after the last one.
    QList<SizeSubject> subjects_; // every delivered file with size rules
    ArtComparison art_;           // each source as Inkscape draws it, for the whole check
    QString source_folder_;
    bool sources_listed_ = false;
    QHash<QString, QString> source_svgs_;           // by base name
    QHash<QString, QStringList> missing_images_;    // by source path
    std::optional<QString> inkscape_;               // found at the first crop judged
    QHash<QString, EpsInterpretation> interpreted_; // by path, for the platform being checked
    QHash<QString, EpsPicture> eps_pictures_;       // likewise, drawn small; a ZIP's EPS too
    std::unique_ptr<ScratchFolder> zip_members_;    // the EPS of the ZIPs, copied out to draw
    // The platform and file being checked.
    QString platform_;
    QString key_;
    QString folder_;
    QString file_;
    QString base_;
    QStringList names_; // the names in the platform's folder
    QString path_;
    QList<FileKind> expected_;                    // what the platform's delivery holds
    // No value means no finding so far. Names of missing files and "." for an unreadable folder
    // are entered too, so it can hold more than the folder does.
    QMap<QString, std::optional<Verdict>> worst_; // per file of the platform
    QList<JudgedFile> judged_;                    // the platform's entries, in folder order

    // What the sources and the sheet give now, for metadata_current.
    std::optional<MetadataSheetReading> metadata_sheet_; // read at the first file with a source
    QHash<QString, std::optional<ArtworkMetadata>> own_metadata_; // by source path
};

} // namespace

QString verdict_text(Verdict verdict) {
    return verdict == Verdict::refuse ? QStringLiteral("refuse") : QStringLiteral("warn");
}

PreflightReport check_delivery(const QString& folder, const CheckObserver& observer,
                               const QStringList& platform_keys) {
    // Removes a trailing slash, among other things. With one left, the file name asked for below
    // would be empty and the output root would not be recognised.
    const QString cleaned = QDir::cleanPath(folder);
    QString root = output_root_for(cleaned);
    QString source_folder = cleaned;
    // The output root itself may be given.
    if (!QFileInfo(root).isDir() &&
        QFileInfo(cleaned).fileName() == QLatin1String(output_root_name)) {
        root = cleaned;
        source_folder = QFileInfo(cleaned).path();
    }
    if (!QFileInfo(root).isDir()) {
        PreflightReport report;
        report.output_root = root;
        report.error = QStringLiteral("no %1 folder to check in %2")
                           .arg(QLatin1String(output_root_name), cleaned);
        return report;
    }
    PreflightReport report = DeliveryCheck(root, source_folder, observer, platform_keys).run();
    // A platform folder that cannot be read still counts as a platform, with its own refusal, and
    // does not lead here.
    if (report.platforms.isEmpty())
        report.error = QStringLiteral("%1 holds no platform folder").arg(root);
    return report;
}

// An error outranks the findings, as the check is then incomplete. After that one refusal is
// enough, and a report with warnings alone still passes.
int preflight_exit_status(const PreflightReport& report) {
    if (!report.error.isEmpty())
        return preflight_exit_unreadable;
    for (const PreflightFinding& f : report.findings) {
        if (f.verdict == Verdict::refuse)
            return preflight_exit_refused;
    }
    return preflight_exit_passed;
}

} // namespace quorvane
