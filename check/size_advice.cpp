/*
 * Names the scale and square-flag settings at which a delivered file would meet its platform's
 * size limits. A subject passes through outcome(), which caches what compute() works out: the
 * source SVG is looked up by base name, the setting the file was made at is recognised from its
 * page size, and each limit is predicted at every setting. The sets that pass are intersected, and
 * their outer settings are converted and measured where a prediction is not enough. advice() and
 * common_settings() then turn the outcomes into text. Sources, trial conversions and outcomes are
 * cached for the advisor's lifetime, failures included, so a repeated question costs no new
 * render.
 */
#include "check/size_advice.h"

#include "base/file_io.h"
#include "base/native_path.h"
#include "check/eps_interpreter.h"
#include "conversion/conversion_worker.h"
#include "conversion/platform_catalogue.h"
#include "conversion/run_texts.h"
#include "conversion/svg_listing.h"
#include "writers/render_process.h"
#include "writers/svg_renderer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// Divides both pixel counts and byte counts, so a megabyte here is 1,000,000 bytes, not 1,048,576.
constexpr double million = 1e6;
// SettingSet keeps 20 flags and index() reaches 2 * max_scale - 1, so a max_scale above 10 needs a
// larger array there.
constexpr int max_scale = max_scale_factor;

// The writers' own rounding of a page to whole pixels (svg_renderer.cpp).
double whole_pixels(double exact) {
    // The thousandth taken off first keeps floating-point noise from adding a pixel: 100.0005
    // becomes 100, while 100.01 becomes 101.
    const double rounded = std::ceil(exact - 1e-3);
    // A page never shrinks to nothing; anything that rounds below one pixel counts as one.
    return rounded >= 1.0 ? rounded : 1.0;
}

// A byte limit is made and measured at an advised setting when the
// prediction comes within this share of it: the bytes of a render are not
// known before it is made, but four times too few is never seen.
constexpr double bytes_confirmed_beyond = 0.25;
// The artwork of an EPS without rasterised regions is made and measured at
// an advised setting when the prediction comes within this share of a limit.
constexpr double artwork_confirmed_within = 0.05;

QString number_text(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// "3-6", "3", "1, 3-4".
QString scale_ranges(const QList<int>& scales) {
    // The scales must rise without repeats, since a run is found by comparing each value with the
    // next. For 1, 3, 4 the first pass finds no neighbour and writes "1", the second stretches j
    // from 3 to 4 and writes "3-4". An empty list gives an empty string.
    QStringList parts;
    for (qsizetype i = 0; i < scales.size();) {
        qsizetype j = i;
        while (j + 1 < scales.size() && scales[j + 1] == scales[j] + 1)
            ++j;
        parts.append(i == j ? QString::number(scales[i])
                            : QStringLiteral("%1-%2").arg(scales[i]).arg(scales[j]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

// ---- settings ------------------------------------------------------------------

QString Setting::text() const {
    return square ? QStringLiteral("scale %1 with the square flag").arg(scale)
                  : QStringLiteral("scale %1").arg(scale);
}

// Settings without the flag fill the first half of the array and those with it the second: with
// ten scales, plain scale 3 is slot 2 and square scale 3 is slot 12. The clamp keeps a scale
// outside the range inside its own half, so scale 0 reads and writes the slot of scale 1.
int SettingSet::index(const Setting& setting) {
    return (setting.square ? max_scale : 0) + std::clamp(setting.scale, 1, max_scale) - 1;
}

SettingSet SettingSet::all() {
    SettingSet set;
    set.in_.fill(true);
    return set;
}

bool SettingSet::empty() const {
    return std::ranges::none_of(in_, [](bool in) { return in; });
}

// Intersects in place, which is why callers that combine several sets start from all(); starting
// from a default set would leave it empty whatever is added.
SettingSet& SettingSet::operator&=(const SettingSet& other) {
    for (std::size_t i = 0; i < in_.size(); ++i)
        in_[i] = in_[i] && other.in_[i];
    return *this;
}

// The rising order within each flag is what lets text() hand the scales straight to
// scale_ranges().
QList<Setting> SettingSet::settings() const {
    QList<Setting> list;
    for (const bool square : {false, true}) {
        for (int s = 1; s <= max_scale; ++s) {
            if (has({s, square}))
                list.append({s, square});
        }
    }
    return list;
}

QString SettingSet::text() const {
    QList<int> plain, square;
    for (const Setting& setting : settings())
        (setting.square ? square : plain).append(setting.scale);
    QStringList parts;
    if (!plain.isEmpty())
        parts.append(QStringLiteral("scale ") + scale_ranges(plain));
    if (!square.isEmpty())
        parts.append(QStringLiteral("scale %1 with the square flag").arg(scale_ranges(square)));
    return parts.join(QStringLiteral(", or "));
}

// Both bounds are inclusive, and a bound equal to no_limit is skipped. The rule pointer must be
// set before this is called.
bool SizeLimit::passes(double value) const {
    return (rule->minimum == no_limit || value >= rule->minimum) &&
           (rule->maximum == no_limit || value <= rule->maximum);
}

// Rounds towards the side that passes: a factor of 2.61 is shown as 2.7 because 2.6 would fall
// short, and 0.57 is shown as 0.5 because 0.6 would still be too large. The 1e-9 keeps a factor
// already exact to one decimal from being pushed to the next by rounding noise. Beyond max_scale,
// or below its inverse, no two scales are far enough apart to give the factor.
QString factor_text(double factor) {
    if (factor > max_scale || factor < 1.0 / max_scale)
        return QStringLiteral("no scale reaches it");
    if (factor >= 1) {
        return QStringLiteral("needs about %1 times the scale it was made at")
            .arg(number_text(std::ceil(factor * 10 - 1e-9) / 10, 1));
    }
    return QStringLiteral("needs at most about %1 times the scale it was made at")
        .arg(number_text(std::floor(factor * 10 + 1e-9) / 10, 1));
}

// ---- the advisor ---------------------------------------------------------------

struct SizeAdvisor::Source {
    QString svg;
    double width = 0, height = 0; // the page at scale 1, exact, in CSS px
    // The source's render at scale 1, without and with the square flag: the
    // artwork's measure when no interpreter reads the EPS.
    std::optional<DrawingExtents> plain, square;
    // Set as soon as a measure is tried, so that one that failed, leaving its extents empty, is
    // not tried again.
    bool plain_measured = false, square_measured = false;

    // The page a setting makes: whole pixels for a raster, exact points for
    // an EPS, as the writers make them.
    Dimensions page_at(const Setting& at, bool eps) const {
        // With the square flag the side depends on the scale alone; the source's own width and
        // height play no part in the page.
        if (at.square) {
            const double side = double(square_side_per_scale) * at.scale;
            return eps ? Dimensions{side * points_per_css_pixel, side * points_per_css_pixel}
                       : Dimensions{side, side};
        }
        // The floor of one is applied in CSS pixels, before the conversion to points, and nothing
        // is rounded to whole units as it is for a raster.
        if (eps)
            return {std::max(width * at.scale, 1.0) * points_per_css_pixel,
                    std::max(height * at.scale, 1.0) * points_per_css_pixel};
        return {whole_pixels(width * at.scale), whole_pixels(height * at.scale)};
    }
    // Asked in pixels even when the subject is an EPS, so the raster side limit also bounds the
    // settings named for EPS files.
    bool renderable(const Setting& at) const {
        const Dimensions pixels = page_at(at, false);
        return pixels.width <= max_raster_side && pixels.height <= max_raster_side;
    }
    // How much the drawing is enlarged at a setting against scale 1: the
    // square flag fits the page into its square.
    double content_factor(const Setting& at) const {
        // The longer side decides how far a page can grow inside the square. If
        // square_side_per_scale were 1000, a 500 by 250 page at scale 2 with the flag would be
        // enlarged 2000 / 500 = 4 times. The 1e-9 only prevents a division by zero.
        if (!at.square)
            return at.scale;
        return double(square_side_per_scale) * at.scale / std::max({width, height, 1e-9});
    }
};

// What a file made at an advised setting measures.
struct SizeAdvisor::Made {
    bool failed = false;               // the writers could not make it
    // Zero by zero when the file was read and held no marks; empty when it was not read at all.
    // Limits are checked against the first, while the second counts as a failure.
    std::optional<Dimensions> artwork; // Ghostscript's marks within the page
    bool artwork_read = false;         // Ghostscript read it
    qint64 bytes = 0;
};

// Nothing is listed or rendered here; that waits for the first question. The child is held by
// reference and must outlive the advisor.
SizeAdvisor::SizeAdvisor(QString source_folder, RenderChild& child, QString ghostscript,
                         StopCheck stop)
    : source_folder_(std::move(source_folder)), child_(child), ghostscript_(std::move(ghostscript)),
      stop_(std::move(stop)) {}

SizeAdvisor::~SizeAdvisor() = default;

// Returns null when no listed SVG has this base name or its page size cannot be had. The pointer
// leads to an object held by a shared_ptr, so it stays valid when later inserts move the hash's
// own entries.
SizeAdvisor::Source* SizeAdvisor::source(const QString& base) {
    if (!listed_) {
        listed_ = true;
        // The folder is listed once, so a source added later is not seen. Where two paths share a
        // base name, the later one listed replaces the earlier.
        for (const QString& path : list_svg_files(source_folder_).svg_files) {
            if (entry_exists(path))
                source_paths_.insert(base_name_of(file_name_of(path)), path);
        }
    }
    auto cached = sources_.find(base);
    if (cached == sources_.end()) {
        std::shared_ptr<Source> found;
        const QString svg = source_paths_.value(base);
        if (!svg.isEmpty()) {
            try {
                // Taken at scale 1 without the flag, because page_at() multiplies up from this
                // exact page for every other setting.
                const DocumentSize size =
                    child_.document_size(svg, SizeRequest::from_job(1, false), stop_);
                if (size.page_width > 0 && size.page_height > 0)
                    found = std::make_shared<Source>(
                        Source{svg, size.page_width, size.page_height, {}, {}, false, false});
            } catch (const Failure&) {
                // an unreadable source names no setting
            }
        }
        // A null entry is stored as well, so a source that could not be read is not asked for
        // again with each subject.
        cached = sources_.insert(base, found);
    }
    return cached.value().get();
}

// Works backwards from the page: it looks for the setting whose EPS page matches to a hundredth of
// a point, then scales up the drawing's extents from the scale-1 render. Nothing is returned when
// there is no source or no setting makes that page.
std::optional<Dimensions> SizeAdvisor::source_artwork(const QString& base,
                                                      const Dimensions& page_points) {
    Source* found = source(base);
    if (!found)
        return std::nullopt;
    for (const bool square : {false, true}) {
        for (int s = 1; s <= max_scale; ++s) {
            const Dimensions made = found->page_at({s, square}, true);
            if (std::abs(made.width - page_points.width) > 0.01 ||
                std::abs(made.height - page_points.height) > 0.01)
                continue;
            // One render for each flag state serves all scales, since going from scale 1 to scale
            // s multiplies every length by s.
            bool& measured = square ? found->square_measured : found->plain_measured;
            std::optional<DrawingExtents>& extents = square ? found->square : found->plain;
            if (!measured) {
                measured = true;
                try {
                    extents = child_.measure(found->svg, SizeRequest::from_job(1, square), stop_);
                } catch (const Failure&) {
                }
            }
            // A render that failed and a drawing without marks both give a zero-sized artwork, not
            // an empty result.
            if (!extents || !extents->drawn)
                return Dimensions{};
            // Marks outside the page do not count. Ink of 100 by 50 CSS px within the scale-1 page
            // becomes 300 by 150 at scale 3, then is converted to points.
            const QRectF ink =
                QRectF(QPointF(extents->ink_left, extents->ink_top),
                       QPointF(extents->ink_right, extents->ink_bottom))
                    .intersected(QRectF(0, 0, extents->page_width, extents->page_height));
            return Dimensions{ink.width() * s * points_per_css_pixel,
                              ink.height() * s * points_per_css_pixel};
        }
    }
    return std::nullopt;
}

// Tries scales from 1 up, without the flag first, so a page that both kinds of setting could have
// made is put down to the plain one. Empty means no setting gives this page from the source as it
// is now.
std::optional<Setting> SizeAdvisor::made_at(const Source& source,
                                            const SizeSubject& subject) const {
    // An EPS page is exact to the hundredth of a point; a raster's is whole.
    const double tolerance = subject.eps ? 0.01 : 0.0;
    for (const bool square : {false, true}) {
        for (int s = 1; s <= max_scale; ++s) {
            const Dimensions page = source.page_at({s, square}, subject.eps);
            if (std::abs(page.width - subject.page.width) <= tolerance &&
                std::abs(page.height - subject.page.height) <= tolerance)
                return Setting{s, square};
        }
    }
    return std::nullopt;
}

// The result is in the limit's own unit: megapixels, a side length or megabytes. Empty means the
// value cannot be told, and callers must treat that as not passing or as needing a real
// conversion. The subject's measures must belong to the setting given as made.
std::optional<double> SizeAdvisor::predicted(const Source& source, const SizeSubject& subject,
                                             const Setting& made, const SizeLimit& limit,
                                             const Setting& at) {
    const Dimensions page = source.page_at(at, subject.eps);
    switch (limit.quantity) {
    case SizeQuantity::page_megapixels:
        return page.width * page.height / million;
    case SizeQuantity::page_longer_side:
        return std::max(page.width, page.height);
    case SizeQuantity::artwork_megapixels: {
        if (!subject.artwork_by_interpreter) {
            // The page at the asked setting is passed on, and source_artwork() finds the setting
            // again from it.
            const std::optional<Dimensions> artwork = source_artwork(subject.base, page);
            if (!artwork)
                return std::nullopt;
            return artwork->width * artwork->height / million;
        }
        if (!subject.artwork)
            return std::nullopt;
        // The marks grow with the drawing.
        const double factor = source.content_factor(at) / source.content_factor(made);
        // Both sides take the factor, so the area grows with its square: artwork of 1000 by 800
        // points made at scale 2 is expected to be 2000 by 1600, or 3.2 megapixels, at scale 4.
        return subject.artwork->width * factor * subject.artwork->height * factor / million;
    }
    case SizeQuantity::megabytes: {
        // Without raster content the byte count is taken as the same at every setting.
        if (!subject.bytes_grow_with_pixels)
            return double(subject.bytes) / million;
        const Dimensions then = source.page_at(made, subject.eps);
        const double area = page.width * page.height / std::max(then.width * then.height, 1e-9);
        // With no second reading, bytes are taken to grow in step with the area. A reading whose
        // area equals the first one's is turned away too, as it would make the divisor below zero.
        if (subject.sample_area <= 0 || std::abs(subject.sample_area - 1) < 1e-9)
            return double(subject.bytes) * area / million;
        // Bytes of edges grow with the side, of texture with the area:
        // b(x) = a x + c x^2 for x the side's growth, through both readings.
        const double x = std::sqrt(area), x2 = std::sqrt(subject.sample_area);
        const double b1 = double(subject.bytes), b2 = double(subject.sample_bytes);
        // Solves a + c = b1 and a * x2 + c * x2^2 = b2. With 10 MB at first and 26 MB at four
        // times the area, x2 is 2, c is (26 - 20) / 2 = 3 and a is 7; at nine times the area, x is
        // 3 and the prediction is 21 + 27 = 48 MB.
        double c = (b2 - b1 * x2) / (x2 * x2 - x2);
        double a = b1 - c;
        // A negative c would make the curve bend down and promise ever smaller files at large
        // scales. If the second reading were 15 MB instead of 26, c would be -2.5, so growth is
        // taken as purely linear in the side: 30 MB at three times the side.
        if (c < 0) {
            c = 0;
            a = b1;
        } else if (a < 0) {
            // Growth faster than the area leaves a negative edge share, so all bytes are counted
            // as growing with the area.
            a = 0;
            c = b1;
        }
        return (a * x + c * x * x) / million;
    }
    }
    return std::nullopt;
}

// Converts the source at a setting and measures the result, once per distinct page and drawing
// size. The reference leads to a shared object, so it survives later inserts into made_. A failed
// conversion is returned with failed set and is cached like any other.
const SizeAdvisor::Made& SizeAdvisor::make(const Source& source, const SizeSubject& subject,
                                           const Setting& at) {
    // Settings that make the same page with the drawing at the same size
    // (a square source with and without the flag) make the same file.
    const Dimensions page = source.page_at(at, subject.eps);
    // The content factor belongs in the key because two settings can share a page size yet draw
    // the artwork at different sizes on it.
    const QString key = subject.platform + QLatin1Char('/') + subject.base +
                        QStringLiteral("/%1x%2/%3")
                            .arg(page.width, 0, 'g', 12)
                            .arg(page.height, 0, 'g', 12)
                            .arg(source.content_factor(at), 0, 'g', 12);
    auto cached = made_.find(key);
    if (cached != made_.end())
        return *cached.value();
    auto made = std::make_shared<Made>();
    // Asked before the costly work begins; throwing here leaves nothing in the cache, so the same
    // setting can still be made later.
    if (stop_ && stop_())
        throw StopRequested{};
    const PlatformEntry* entry = nullptr;
    for (const PlatformEntry& candidate : platform_catalogue()) {
        if (QLatin1String(candidate.platform_name) == subject.platform)
            entry = &candidate;
    }
    // Created at the first conversion and then shared, so advice that rests on predictions alone
    // makes no scratch folder.
    if (!scratch_)
        scratch_ = std::make_unique<ScratchFolder>();
    if (!entry || !scratch_->is_valid()) {
        made->failed = true;
        return *made_.insert(key, made).value();
    }
    try {
        // The writers themselves, as the advised run would call them.
        ConversionWorker worker({source.svg}, scratch_->path(),
                                {QString::fromLatin1(entry->platform_key)}, at.scale, at.square);
        worker.set_child_time_limit(300);
        worker.create_output_directories();
        const OutputPath path =
            subject.eps ? worker.convert_to_eps(source.svg, subject.base, subject.platform)
                        : worker.convert_to_png(source.svg, subject.base, subject.platform);
        if (!path) {
            made->failed = true;
        } else {
            // The size and the interpreter's reading have to be taken before remove_owned()
            // deletes the file below.
            made->bytes = QFileInfo(*path).size();
            if (subject.eps && !ghostscript_.isEmpty()) {
                ChildLimits limits = share_of_budget({default_memory_budget(), 0});
                limits.time_limit_seconds = 300;
                const QList<EpsInterpretation> read =
                    interpret_eps_files(ghostscript_, {absolute_path(*path)}, limits, stop_);
                if (!read.isEmpty() && read.first().error.isEmpty()) {
                    made->artwork_read = true;
                    if (read.first().ink) {
                        // Clipped to the page, as source_artwork() does, so marks beyond its edge
                        // add nothing to the measured artwork.
                        const QRectF ink =
                            read.first().ink->intersected(QRectF(0, 0, page.width, page.height));
                        made->artwork = Dimensions{ink.width(), ink.height()};
                    } else {
                        made->artwork = Dimensions{};
                    }
                }
            }
            // A large EPS need not wait for the check's end; it is the
            // scratch folder's, made by the writer just now.
            remove_owned(*path);
        }
    } catch (const Failure&) {
        made->failed = true;
    }
    return *made_.insert(key, made).value();
}

// Works in two passes: the first decides whether a prediction is too uncertain to rely on, the
// second measures a real conversion. When no limit needs it, the setting is accepted without
// making a file. Page limits never call for one, since page_at() already gives the page's size.
bool SizeAdvisor::confirmed(const Source& source, const SizeSubject& subject,
                            const Setting& made_setting, const Setting& at) {
    bool needed = false;
    for (const SizeLimit& limit : subject.limits) {
        if (limit.quantity == SizeQuantity::artwork_megapixels && subject.artwork_by_interpreter) {
            // Vector marks grow exactly with the drawing; rasterised regions
            // are whole pixels, and Ghostscript reads to half a point.
            const std::optional<double> mp = predicted(source, subject, made_setting, limit, at);
            // With a bound of 4 megapixels, a prediction from 3.8 to 4.2 calls for a real
            // conversion.
            const auto near = [&](double bound) {
                return bound != no_limit &&
                       std::abs(*mp - bound) <= bound * artwork_confirmed_within;
            };
            // The test for an empty prediction must come first, because near() reads the value
            // without checking it.
            if (!mp || subject.bytes_grow_with_pixels || near(limit.rule->minimum) ||
                near(limit.rule->maximum))
                needed = true;
        }
        if (limit.quantity == SizeQuantity::megabytes) {
            const std::optional<double> bytes = predicted(source, subject, made_setting, limit, at);
            // Under a 100 MB limit, a prediction above 25 MB is checked with a real file.
            if (!bytes || *bytes > limit.rule->maximum * bytes_confirmed_beyond)
                needed = true;
        }
    }
    if (!needed)
        return true;
    const Made& made = make(source, subject, at);
    if (made.failed)
        return false;
    for (const SizeLimit& limit : subject.limits) {
        if (limit.quantity == SizeQuantity::megabytes &&
            !limit.passes(double(made.bytes) / million))
            return false;
        if (limit.quantity == SizeQuantity::artwork_megapixels && subject.artwork_by_interpreter) {
            // Artwork that Ghostscript could not read fails the setting, even though the file
            // itself was written.
            if (!made.artwork_read || !made.artwork ||
                !limit.passes(made.artwork->width * made.artwork->height / million))
                return false;
        }
    }
    return true;
}

// An artwork refused at any size is answered first, before any source is looked up. Without a
// source only a factor can be given and known stays false; with one, each limit is predicted, the
// passing sets are intersected and the outer settings are confirmed.
SizeOutcome SizeAdvisor::compute(const SizeSubject& subject) {
    SizeOutcome outcome;
    if (!subject.refused_at_any_size.isEmpty()) {
        outcome.known = true;
        outcome.none_because = QStringLiteral("%1 refuses this file at any size (\"%2\")")
                                   .arg(subject.platform, subject.refused_at_any_size);
        return outcome;
    }
    const Source* found = source(subject.base);
    if (!found) {
        // The linear factor on the delivered size that would just pass the
        // first rule it breaks.
        for (const SizeLimit& limit : subject.limits) {
            // The power says how the quantity grows with the linear scale: 2 for areas and bytes,
            // 1 for a side.
            double value = 0, power = 2;
            switch (limit.quantity) {
            case SizeQuantity::page_megapixels:
                value = subject.page.width * subject.page.height / million;
                break;
            case SizeQuantity::page_longer_side:
                value = std::max(subject.page.width, subject.page.height);
                power = 1;
                break;
            case SizeQuantity::artwork_megapixels:
                // Missing artwork counts as zero, so a minimum gives a huge factor, which
                // factor_text() words as no scale reaching it.
                value = subject.artwork ? subject.artwork->width * subject.artwork->height / million
                                        : 0;
                break;
            case SizeQuantity::megabytes:
                value = double(subject.bytes) / million;
                break;
            }
            if (limit.passes(value))
                continue;
            const double target = limit.rule->minimum != no_limit && value < limit.rule->minimum
                                      ? limit.rule->minimum
                                      : limit.rule->maximum;
            // One megapixel against a minimum of 4 gives the square root of 4, a factor of 2; 40
            // MB against a maximum of 10 gives 0.5. Only the first broken limit counts, and the
            // factor stays 1 when none is broken.
            outcome.factor = std::pow(target / std::max(value, 1e-12), 1 / power);
            break;
        }
        return outcome;
    }
    outcome.known = true;
    outcome.made_at = made_at(*found, subject);
    // A file whose page no setting makes (its source changed since) is
    // measured again as the scale-1 run would make it.
    SizeSubject reference = subject;
    // From here on reference and made_setting must describe the same file, since every prediction
    // scales from that pair.
    Setting made_setting = outcome.made_at.value_or(Setting{1, false});
    if (!outcome.made_at) {
        reference.page = found->page_at(made_setting, subject.eps);
        const Made& made = make(*found, subject, made_setting);
        if (made.failed) {
            outcome.none_because =
                QStringLiteral("the source no longer converts at scale 1 to measure it");
            return outcome;
        }
        reference.bytes = made.bytes;
        if (subject.artwork_by_interpreter)
            reference.artwork = made.artwork;
    }

    // Where bytes growing with the pixel count would come near a byte
    // limit, a second reading tells how they grow.
    for (const SizeLimit& limit : subject.limits) {
        if (limit.quantity != SizeQuantity::megabytes || !reference.bytes_grow_with_pixels)
            continue;
        const Dimensions then = found->page_at(made_setting, subject.eps);
        // Finds the largest growth in area over all settings. If even that keeps the bytes within
        // a quarter of the limit, the shape of the growth cannot matter and no second file is
        // made.
        double most = 0;
        for (const bool square : {false, true}) {
            for (int s = 1; s <= max_scale; ++s) {
                const Dimensions page = found->page_at({s, square}, subject.eps);
                most = std::max(most, page.width * page.height /
                                          std::max(then.width * then.height, 1e-9));
            }
        }
        if (double(reference.bytes) * most <=
            limit.rule->maximum * million * bytes_confirmed_beyond)
            continue;
        // The neighbouring scale above, or below when already at the top: scale 10 is sampled at
        // 9, about 0.81 of the area.
        const Setting sample{made_setting.scale < max_scale ? made_setting.scale + 1
                                                            : made_setting.scale - 1,
                             made_setting.square};
        const Made& made = make(*found, subject, sample);
        // A sample that fails leaves sample_area at 0, and predicted() falls back to growth with
        // the area.
        if (!made.failed) {
            const Dimensions page = found->page_at(sample, subject.eps);
            reference.sample_area =
                page.width * page.height / std::max(then.width * then.height, 1e-9);
            reference.sample_bytes = made.bytes;
        }
    }

    // Predicted per limit, then together.
    QList<SettingSet> per_limit;
    // One set per limit, in the order of subject.limits; the explanation at the end pairs the two
    // by index.
    for (const SizeLimit& limit : subject.limits) {
        SettingSet set;
        for (const bool square : {false, true}) {
            for (int s = 1; s <= max_scale; ++s) {
                const Setting at{s, square};
                const std::optional<double> value =
                    predicted(*found, reference, made_setting, limit, at);
                // A value that could not be predicted counts as not passing, as does a page too
                // large to render.
                set.set(at, found->renderable(at) && value && limit.passes(*value));
            }
        }
        per_limit.append(set);
    }
    SettingSet passing = SettingSet::all();
    for (const SettingSet& set : per_limit)
        passing &= set;
    // The setting it was made at is the one the verdict refused or passed
    // by the file itself.
    if (outcome.made_at) {
        bool made_passes = true;
        for (const SizeLimit& limit : subject.limits) {
            const std::optional<double> value =
                predicted(*found, reference, made_setting, limit, made_setting);
            made_passes = made_passes && value && limit.passes(*value);
        }
        if (!made_passes)
            passing.set(*outcome.made_at, false);
    }
    // Each range made and measured at its ends; an end that fails is
    // dropped and the next one made.
    for (const bool square : {false, true}) {
        // If 3-7 is predicted, the rising pass tries 3, drops it if it fails and stops at 4 if
        // that holds; the falling pass starts at 7 in the same way, leaving 4-7. Settings between
        // the confirmed ends rest on their predictions. If every one fails, the set ends up empty.
        for (const int direction : {+1, -1}) {
            for (int s = direction > 0 ? 1 : max_scale; s >= 1 && s <= max_scale; s += direction) {
                if (!passing.has({s, square}))
                    continue;
                if (confirmed(*found, reference, made_setting, {s, square}))
                    break;
                passing.set({s, square}, false);
            }
        }
    }
    outcome.passing = passing;
    if (passing.empty()) {
        // The rules no setting reaches, else the rules whose settings do
        // not meet.
        QStringList why;
        for (qsizetype i = 0; i < subject.limits.size(); ++i) {
            if (per_limit[i].empty())
                why.append(QStringLiteral("%1: no setting reaches it")
                               .arg(QString::fromUtf8(subject.limits[i].rule->text)));
        }
        // Fixed before the next loop, which itself appends to why; testing the list afresh there
        // would end the loop after its first limit. The ranges listed are the predicted ones, so
        // they can include settings that were dropped on measuring.
        const bool each_reached = why.isEmpty();
        for (qsizetype i = 0; each_reached && i < subject.limits.size(); ++i)
            why.append(QStringLiteral("%1: %2").arg(QString::fromUtf8(subject.limits[i].rule->text),
                                                    per_limit[i].text()));
        outcome.none_because = why.join(QStringLiteral("; "));
    }
    return outcome;
}

// The key holds only platform and base, so a second subject with the same pair gets the first
// one's answer even if its limits differ. The reference points into the hash and may be moved by a
// later insert: finish with it before asking about another subject.
const SizeOutcome& SizeAdvisor::outcome(const SizeSubject& subject) {
    const QString key = subject.platform + QLatin1Char('/') + subject.base;
    auto cached = outcomes_.find(key);
    if (cached == outcomes_.end())
        cached = outcomes_.insert(key, compute(subject));
    return cached.value();
}

QString SizeAdvisor::advice(const SizeSubject& subject) {
    const SizeOutcome& found = outcome(subject);
    if (!found.known) {
        return factor_text(found.factor) +
               QStringLiteral(" (source SVG not found to name a setting)");
    }
    QString advice = found.passing.empty()
                         ? QStringLiteral("no setting passes: ") + found.none_because
                         : QStringLiteral("needs ") + found.passing.text();
    // Gives, for example, "needs scale 4-7; this file was made at scale 2". The last part is left
    // out when no setting matches the delivered page.
    if (found.made_at)
        advice += QStringLiteral("; this file was made at ") + found.made_at->text();
    return advice;
}

// Returns one entry per base name in sorted order, then one with an empty source for the whole
// folder. Each entry starts from all settings and is narrowed by intersection, so sources passing
// at 3-6 and 5-8 leave 5-6 for the folder.
QList<RunSetting> SizeAdvisor::common_settings(const QList<SizeSubject>& subjects) {
    QStringList bases;
    for (const SizeSubject& subject : subjects) {
        if (!bases.contains(subject.base))
            bases.append(subject.base);
    }
    std::ranges::sort(bases);
    QList<RunSetting> settings;
    RunSetting folder{QString(), SettingSet::all(), QString()};
    QStringList folder_parts;   // each file's own settings, for a conflict
    QStringList without_source; // files no setting can be named for
    for (const QString& base : std::as_const(bases)) {
        RunSetting run{base, SettingSet::all(), QString()};
        QStringList parts;
        bool known = true;
        for (const SizeSubject& subject : subjects) {
            if (subject.base != base)
                continue;
            const SizeOutcome& found = outcome(subject);
            // A single subject without a known outcome leaves the whole base unnamed, whatever its
            // other platforms gave.
            known = known && found.known;
            run.passing &= found.passing;
            parts.append(QStringLiteral("%1 %2").arg(
                subject.platform, found.passing.empty() ? QStringLiteral("none (") +
                                                              found.none_because + QLatin1Char(')')
                                                        : found.passing.text()));
        }
        if (!known) {
            run.passing = SettingSet{};
            run.text = QStringLiteral("not named: the source SVG was not found");
            without_source.append(base);
        } else if (run.passing.empty()) {
            run.text = QStringLiteral("none: ") + parts.join(QStringLiteral("; "));
        } else {
            run.text = run.passing.text();
        }
        // A base without a source is kept out of the folder's intersection, as its empty set would
        // wipe out what the other files agree on; the folder's text mentions it instead.
        if (known) {
            folder.passing &= run.passing;
            folder_parts.append(
                base + QLatin1Char(' ') +
                (run.passing.empty() ? QStringLiteral("none") : run.passing.text()));
        }
        settings.append(run);
    }
    // Also reached when there are no subjects at all, so the folder does not claim that every
    // setting passes.
    if (folder_parts.isEmpty()) {
        folder.passing = SettingSet{};
        folder.text = QStringLiteral("not named: no source SVG was found");
    } else if (folder.passing.empty()) {
        folder.text = QStringLiteral("none: ") + folder_parts.join(QStringLiteral("; "));
    } else {
        folder.text = folder.passing.text();
    }
    // Added only when some other source was found; otherwise the text already says that none was.
    if (!without_source.isEmpty() && !folder_parts.isEmpty())
        folder.text += QStringLiteral(" (not counting %1, whose source SVG was not found)")
                           .arg(without_source.join(QStringLiteral(", ")));
    settings.append(folder);
    return settings;
}

} // namespace quorvane
