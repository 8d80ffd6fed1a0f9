#pragma once

#include "base/owned_path.h"

// Which of the program's settings would make a delivered file pass its
// platform's size rules, measured as the verdict measures it: from the file's
// own measure at the setting it was made at, scaled to the others (the page
// and the artwork grow linearly with the scale, a raster's bytes with its
// pixel count). Where that is not exact (rasterised regions, bytes, a value
// near a limit), the ends of every advised range are made again by the
// writers and measured by the verdict's own reading (Ghostscript's marks,
// the bytes written) before they are named.

#include "base/failure.h"
#include "check/check_rules.h"

#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace quorvane {

class RenderChild;
struct DrawingExtents;

// The program's settings: a scale, with or without the square flag.
struct Setting {
    int scale = 1;
    bool square = false;
    friend bool operator==(const Setting&, const Setting&) = default;
    // "scale 3", "scale 3 with the square flag".
    QString text() const;
};

// A set of the twenty settings (scale 1 to 10, each without and with the
// square flag).
class SettingSet {
  public:
    static SettingSet all();
    bool has(const Setting& setting) const { return in_[index(setting)]; }
    void set(const Setting& setting, bool in) { in_[index(setting)] = in; }
    bool empty() const;
    SettingSet& operator&=(const SettingSet& other);
    friend bool operator==(const SettingSet&, const SettingSet&) = default;
    QList<Setting> settings() const; // scales rising, without the flag first
    // "scale 4-9, or scale 4-9 with the square flag"; "scale 2-3 with the
    // square flag"; empty for an empty set.
    QString text() const;

  private:
    static int index(const Setting& setting);
    std::array<bool, 20> in_{};
};

// What a size rule of a delivered file measures.
enum class SizeQuantity {
    page_megapixels,    // the raster's width times height
    page_longer_side,   // the raster's longer side
    artwork_megapixels, // the EPS artwork's box, 1 pt counted as 1 px
    megabytes,          // the file's bytes
};

struct SizeLimit {
    const PreflightRule* rule = nullptr;
    SizeQuantity quantity = SizeQuantity::page_megapixels;
    bool passes(double value) const;
};

// A width and height: points for an EPS, pixels for a raster.
struct Dimensions {
    double width = 0;
    double height = 0;
};

// One delivered file with size rules, as the verdict measured it.
struct SizeSubject {
    QString platform; // the platform's folder name
    QString base;     // the file's name before its extension
    bool eps = false; // an EPS (points) or a raster (pixels)
    QList<SizeLimit> limits;
    Dimensions page;                     // the delivered page
    std::optional<Dimensions> artwork;   // the artwork the verdict measured (EPS)
    bool artwork_by_interpreter = false; // Ghostscript's marks, else the source's render
    qint64 bytes = 0;
    bool bytes_grow_with_pixels = false; // a raster, or an EPS holding raster images
    // A second reading of the bytes, made at another setting whose page has
    // sample_area times the pixels: how the bytes grow. None when 0.
    double sample_area = 0;
    qint64 sample_bytes = 0;
    QList<qsizetype> findings; // its size findings in the report
    // Set when the platform refuses this artwork at any size: the rule's text.
    QString refused_at_any_size;
};

// The settings that pass a subject's every size rule, or why none does.
struct SizeOutcome {
    bool known = false; // whether settings could be named at all (a source found)
    SettingSet passing;
    std::optional<Setting> made_at;
    QString none_because; // when passing is empty: why, for the report
    double factor = 1;    // without a source: the linear factor that would pass
};

// The settings that pass every size rule of every platform checked, for one
// source (its base name) or, with an empty source, for the whole folder.
struct RunSetting {
    QString source;
    SettingSet passing;
    QString text; // "scale 4-8", or "none: " and which platforms or files conflict
};

class SizeAdvisor {
  public:
    // source_folder: where the sources of the delivery are; ghostscript:
    // empty when none is installed (the verdict then measures the artwork
    // by the source's render, and so does the advice).
    SizeAdvisor(QString source_folder, RenderChild& child, QString ghostscript, StopCheck stop);
    ~SizeAdvisor();
    SizeAdvisor(const SizeAdvisor&) = delete;
    SizeAdvisor& operator=(const SizeAdvisor&) = delete;

    // The measure of the source's artwork at a setting, for a verdict made
    // without an interpreter; nothing when no source is found.
    std::optional<Dimensions> source_artwork(const QString& base, const Dimensions& page_points);

    // Which settings pass every limit of the subject, the ends of each range
    // made and measured again. Cached by platform and base.
    const SizeOutcome& outcome(const SizeSubject& subject);

    // The advice text for a subject's size findings.
    QString advice(const SizeSubject& subject);

    // Per source, then for the folder: the settings that pass every size
    // rule of every subject at once. Each platform's range is made and
    // measured at its ends; sizes grow with the scale, so a setting between
    // two that pass passes too.
    QList<RunSetting> common_settings(const QList<SizeSubject>& subjects);

  private:
    struct Source;
    struct Made;
    Source* source(const QString& base);
    std::optional<Setting> made_at(const Source& source, const SizeSubject& subject) const;
    // What the subject's quantity would measure at a setting, predicted.
    std::optional<double> predicted(const Source& source, const SizeSubject& subject,
                                    const Setting& made, const SizeLimit& limit, const Setting& at);
    // Whether the subject made at a setting passes the limits a prediction
    // cannot be trusted for alone; made by the writers and measured.
    bool confirmed(const Source& source, const SizeSubject& subject, const Setting& made,
                   const Setting& at);
    const Made& make(const Source& source, const SizeSubject& subject, const Setting& at);
    SizeOutcome compute(const SizeSubject& subject);

    QString source_folder_;
    RenderChild& child_;
    QString ghostscript_;
    StopCheck stop_;
    bool listed_ = false;
    QHash<QString, QString> source_paths_; // by base name
    QHash<QString, std::shared_ptr<Source>> sources_;
    QHash<QString, std::shared_ptr<Made>> made_; // by kind, base and setting
    QHash<QString, SizeOutcome> outcomes_;       // by platform and base
    std::unique_ptr<ScratchFolder> scratch_;     // where advised settings are made
};

// The factor wording used when no setting can be named: "needs about 2.7
// times the scale it was made at".
QString factor_text(double factor);

} // namespace quorvane
