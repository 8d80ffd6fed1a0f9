#include "check/check_rules.h"

#include "writers/platform_metadata_file.h"

#include <cstdlib>

namespace quorvane {

namespace {

using enum Verdict;
using enum LimitUnit;

constexpr const char* read_on = "2026-12-16";

// Sources, as found on the day given in read_on. A rule without one keeps an
// empty title: reports then say that no published source was found.
constexpr const char* recipe_title = "Quorvane delivery recipe (platform catalogue)";

constexpr const char* shutterstock_vectors_title =
    "Shutterstock contributor help: How do I submit vector illustrations for review?";
constexpr const char* shutterstock_vectors_url =
    "https://submit.shutterstock.com/help/en/articles/"
    "10617412-how-do-i-submit-vector-illustrations-for-review";
constexpr const char* shutterstock_raster_title =
    "Shutterstock contributor help: Why did I receive a Raster Effects error at upload?";
constexpr const char* shutterstock_raster_url =
    "https://submit.shutterstock.com/help/en/articles/"
    "10617308-why-did-i-receive-a-raster-effects-error-at-upload";
constexpr const char* shutterstock_fonts_title =
    "Shutterstock blog: 6 tips to follow when submitting vectors for the first time";
constexpr const char* shutterstock_fonts_url =
    "https://www.shutterstock.com/blog/6-tips-to-follow-when-submitting-vectors-for-the-first-time";

constexpr const char* vectorstock_rules_title = "VectorStock FAQ: Basic rules for uploads";
constexpr const char* vectorstock_rules_url =
    "https://www.vectorstock.com/faq/artists/rules-for-uploads";
constexpr const char* vectorstock_uploading_title = "VectorStock FAQ: Uploading";
constexpr const char* vectorstock_uploading_url = "http://vectorstock.com/faq/artists/uploading";

constexpr const char* dreamstime_title = "Dreamstime FAQ: What requirements do you have?";
constexpr const char* dreamstime_url = "http://pt.dreamstime.com/faqs-detail-2";

constexpr const char* adobe_title = "Adobe Stock Contributor User Guide: Vector requirements";
constexpr const char* adobe_url =
    "https://helpx.adobe.com/stock/contributor/help/vector-requirements.html";

constexpr const char* canva_title = "Canva: 6 steps to get you through your first submission";
constexpr const char* canva_url = "https://www.canva.com/learn/6-steps-get-first-submission/";

constexpr const char* miricanvas_technical_title =
    "MiriCanvas DesignHub help centre: Content review - technical issues (Japanese)";
constexpr const char* miricanvas_technical_url =
    "https://miricanvas-designhub.zendesk.com/hc/ja-jp/articles/21080484074137";
constexpr const char* miricanvas_quality_title =
    "MiriCanvas DesignHub help centre: Content review - quality issues (Japanese)";
constexpr const char* miricanvas_quality_url =
    "https://miricanvas-designhub.zendesk.com/hc/ja-jp/articles/21080415373977";

// Where the metadata rules were read.
constexpr const char* shutterstock_upload_errors_title =
    "Shutterstock contributor support: Troubleshooting uploading errors";
constexpr const char* shutterstock_upload_errors_url =
    "https://www.shutterstock.com/contributorsupport/articles/en_US/kbat02/000006660";
constexpr const char* shutterstock_title_rejections_title =
    "Shutterstock contributor support: Why was my content rejected for Title?";
constexpr const char* shutterstock_title_rejections_url =
    "https://www.shutterstock.com/contributorsupport/articles/kbat02/000006547";
constexpr const char* shutterstock_title_rejections_read_on = "2026-12-17";
constexpr const char* adobe_titles_title =
    "Adobe Stock Contributor User Guide: Titles and keywords";
constexpr const char* adobe_titles_url =
    "https://helpx.adobe.com/africa/stock/contributor/help/titles-and-keyword.html";
constexpr const char* miricanvas_csv_title =
    "MiriCanvas DesignHub help centre: Editing content - several items with a CSV (Japanese)";
constexpr const char* miricanvas_csv_url =
    "https://miricanvas-designhub.zendesk.com/hc/ja-jp/articles/20738748456345";

constexpr const char* no_source = "";

// clang-format off
constexpr PreflightRule rules[] = {
    // Every platform: a file that does not open breaks every rule at once.
    {"delivery.opens", "", "the file decodes whole as the format its name gives",
     refuse, LimitUnit::none, no_limit, no_limit, recipe_title, no_source, read_on},
    // Every platform: a file that shows nothing is no artwork.
    {"delivery.drawn", "", "the file shows a drawing: not blank",
     refuse, LimitUnit::none, no_limit, no_limit, recipe_title, no_source, read_on},
    // Every platform: the file shows its source's whole drawing, as Inkscape
    // draws it (a reference that draws what the renderer leaves out).
    {"delivery.art", "", "the file shows the drawing of its source SVG as Inkscape draws it",
     refuse, LimitUnit::none, no_limit, no_limit, recipe_title, no_source, read_on},
    {"delivery.art_compared", "", "the file is compared with its source SVG as Inkscape draws it",
     warn, LimitUnit::none, no_limit, no_limit, recipe_title, no_source, read_on},
    // Every platform: the file carries the title, description and keywords
    // its source SVG and the metadata sheet give now. A stale file would put
    // old metadata on the platform, and its new bytes would be sent again
    // once converted again.
    {"delivery.metadata_current", "",
     "the file carries the title, description and keywords its source SVG and the metadata sheet give now",
     refuse, LimitUnit::none, no_limit, no_limit, recipe_title, no_source, read_on},
    // Every platform: each converted source's whole delivery is there.
    {"delivery.complete", "", "the folder holds every file the platform's recipe makes of each converted source",
     refuse, LimitUnit::none, no_limit, no_limit, recipe_title, no_source, read_on},
    {"delivery.recipe", "", "the folder holds only what the platform's recipe makes",
     warn, LimitUnit::none, no_limit, no_limit, recipe_title, no_source, read_on},

    {"shutterstock.file_size", "shutterstock", "EPS of at most 100 MB",
     refuse, megabytes, no_limit, 100, shutterstock_vectors_title, shutterstock_vectors_url, read_on},
    {"shutterstock.artwork_size", "shutterstock",
     "bounding box of the artwork 4 to 25 MP, 1 pt counted as 1 px",
     refuse, megapixels, 4, 25, shutterstock_vectors_title, shutterstock_vectors_url, read_on},
    {"shutterstock.eps_version", "shutterstock",
     "compatible with Illustrator 8/10: EPSF header, PostScript level 3 or lower",
     warn, level, no_limit, 3, shutterstock_vectors_title, shutterstock_vectors_url, read_on},
    {"shutterstock.raster", "shutterstock", "no raster images or raster effects",
     refuse, LimitUnit::none, no_limit, no_limit, shutterstock_raster_title, shutterstock_raster_url, read_on},
    {"shutterstock.fonts", "shutterstock", "fonts outlined, no embedded font programs",
     refuse, LimitUnit::none, no_limit, no_limit, shutterstock_fonts_title, shutterstock_fonts_url, read_on},

    {"vectorstock.raster", "vectorstock", "EPS holds no bitmap images",
     refuse, LimitUnit::none, no_limit, no_limit, vectorstock_rules_title, vectorstock_rules_url, read_on},
    {"vectorstock.pair", "vectorstock", "EPS and JPG preview with the same base name",
     refuse, LimitUnit::none, no_limit, no_limit, vectorstock_uploading_title, vectorstock_uploading_url, read_on},
    {"vectorstock.preview_rgb", "vectorstock", "JPG preview in RGB",
     refuse, LimitUnit::none, no_limit, no_limit, vectorstock_uploading_title, vectorstock_uploading_url, read_on},
    {"vectorstock.preview_size", "vectorstock", "JPG preview at least 1000 px in width or height",
     refuse, pixels, 1000, no_limit, vectorstock_uploading_title, vectorstock_uploading_url, read_on},

    {"dreamstime.jpeg_rgb", "dreamstime", "JPG in RGB",
     refuse, LimitUnit::none, no_limit, no_limit, dreamstime_title, dreamstime_url, read_on},
    {"dreamstime.jpeg_size", "dreamstime", "JPG of 3 to 70 MP",
     refuse, megapixels, 3, 70, dreamstime_title, dreamstime_url, read_on},
    {"dreamstime.pair", "dreamstime", "JPG and EPS with the same base name",
     warn, LimitUnit::none, no_limit, no_limit, no_source, no_source, read_on},

    {"adobestock.file_size", "adobestock", "SVG of at most 45 MB",
     refuse, megabytes, no_limit, 45, adobe_title, adobe_url, read_on},
    {"adobestock.svg_version", "adobestock", "SVG version 1.1",
     warn, LimitUnit::none, no_limit, no_limit, adobe_title, adobe_url, read_on},
    {"adobestock.raster", "adobestock", "no embedded raster images",
     refuse, LimitUnit::none, no_limit, no_limit, adobe_title, adobe_url, read_on},
    {"adobestock.one_artboard", "adobestock", "one artboard: nothing drawn outside the viewBox",
     warn, LimitUnit::none, no_limit, no_limit, adobe_title, adobe_url, read_on},

    {"canva.png_format", "canva", "PNG 8-bit RGBA (24-bit colour with alpha)",
     refuse, LimitUnit::none, no_limit, no_limit, canva_title, canva_url, read_on},
    {"canva.png_size", "canva", "PNG of at least 4 MP",
     refuse, megapixels, 4, no_limit, canva_title, canva_url, read_on},
    {"canva.file_size", "canva", "PNG of at most 50 MB",
     refuse, megabytes, no_limit, 50, canva_title, canva_url, read_on},

    {"miricanvas.proportions", "miricanvas",
     "SVG keeps its proportions: a viewBox, preserveAspectRatio not none",
     refuse, LimitUnit::none, no_limit, no_limit, miricanvas_technical_title, miricanvas_technical_url, read_on},
    {"miricanvas.trimmed", "miricanvas", "artboard trimmed to the drawing",
     refuse, LimitUnit::none, no_limit, no_limit, miricanvas_quality_title, miricanvas_quality_url, read_on},
    {"miricanvas.gradients", "miricanvas", "no gradient colours",
     warn, LimitUnit::none, no_limit, no_limit, miricanvas_technical_title, miricanvas_technical_url, read_on},

    {"pngtree.package", "pngtree", "ZIP holds the PNG, then the EPS, of one base name",
     warn, LimitUnit::none, no_limit, no_limit, no_source, no_source, read_on},

    // Metadata, judged in metadata_check.cpp by the part of the id after the
    // dot. Every platform here lets the artist add or fix metadata on its site
    // after the upload, so a broken metadata rule is a warning. Dreamstime,
    // PNGTree and Desainstock publish no metadata rule that was found.
    {"delivery.metadata", "", "the file's embedded metadata reads back",
     warn, LimitUnit::none, no_limit, no_limit, recipe_title, no_source, read_on},
    {"shutterstock.title", "shutterstock", "a title (description) is entered",
     warn, LimitUnit::none, no_limit, no_limit, shutterstock_vectors_title, shutterstock_vectors_url, read_on},
    // "Special letters such as å, é, ø, ?, etc., cannot be accepted at this
    // time", and titles are to be English: a rejection of the title, which
    // the artist may still correct on the site.
    {"shutterstock.title_characters", "shutterstock",
     "title (description) in plain letters: no accented or special letters",
     warn, LimitUnit::none, no_limit, no_limit, shutterstock_title_rejections_title, shutterstock_title_rejections_url, shutterstock_title_rejections_read_on},
    {"shutterstock.keywords", "shutterstock", "7 to 50 keywords",
     warn, keywords, 7, 50, shutterstock_vectors_title, shutterstock_vectors_url, read_on},
    // "Not permitted and may cause an error during uploading": an error that
    // may come is not a stated refusal.
    {"shutterstock.file_name", "shutterstock",
     "file name of the letters a-z and A-Z, the digits 0-9 and underscores only",
     warn, LimitUnit::none, no_limit, no_limit, shutterstock_upload_errors_title, shutterstock_upload_errors_url, read_on},
    {"vectorstock.keywords", "vectorstock", "at most 60 keywords",
     warn, keywords, no_limit, 60, vectorstock_uploading_title, vectorstock_uploading_url, read_on},
    // Adobe recommends 70 as search results show no more; its portal's own
    // maximum was not found published.
    {"adobestock.title", "adobestock", "title of at most 70 characters (recommended)",
     warn, characters, no_limit, 70, adobe_titles_title, adobe_titles_url, read_on},
    {"adobestock.keywords", "adobestock", "at most 49 keywords",
     warn, keywords, no_limit, adobestock_max_keywords, adobe_titles_title, adobe_titles_url, read_on},
    {"canva.metadata", "canva", "title, description and keywords embedded",
     warn, LimitUnit::none, no_limit, no_limit, canva_title, canva_url, read_on},
    {"miricanvas.title", "miricanvas", "element name of at most 100 characters",
     warn, characters, no_limit, 100, miricanvas_csv_title, miricanvas_csv_url, read_on},
    {"miricanvas.keywords", "miricanvas", "at most 25 keywords",
     warn, keywords, no_limit, 25, miricanvas_csv_title, miricanvas_csv_url, read_on},

    // The platforms' own metadata files (platform_metadata_check.cpp), which
    // are handed over on the platform's site, never uploaded. A file that is
    // not the platform's format, or does not say what the delivered files
    // hold, would put wrong metadata on them: refused. A value the format's
    // limits made the run cut or leave out is a warning.
    {"shutterstock.metadata_file", "shutterstock",
     "metadata CSV: the published columns, one row per delivered file, as its embedded metadata",
     refuse, LimitUnit::none, no_limit, no_limit, shutterstock_metadata_csv_title, shutterstock_metadata_csv_url, metadata_formats_read_on},
    {"shutterstock.metadata_file_limits", "shutterstock",
     "metadata CSV: rows only for file names of UTF-8 text",
     warn, LimitUnit::none, no_limit, no_limit, shutterstock_metadata_csv_title, shutterstock_metadata_csv_url, metadata_formats_read_on},
    {"adobestock.metadata_file", "adobestock",
     "metadata CSV: the published columns, at most 5000 rows and 1 MB, one row per delivered file, as its embedded metadata",
     refuse, LimitUnit::none, no_limit, no_limit, adobestock_metadata_csv_title, adobestock_metadata_csv_url, metadata_formats_read_on},
    {"adobestock.metadata_file_limits", "adobestock",
     "metadata CSV: file names of UTF-8 text and at most 30 characters, titles of at most 70 without commas, at most 49 keywords",
     warn, LimitUnit::none, no_limit, no_limit, adobestock_metadata_csv_title, adobestock_metadata_csv_url, metadata_formats_read_on},
};
// clang-format on

} // namespace

std::span<const PreflightRule> preflight_rules() {
    return rules;
}

const PreflightRule& preflight_rule(std::string_view id) {
    for (const PreflightRule& rule : rules) {
        if (id == rule.id)
            return rule;
    }
    std::abort(); // an id not in the table is a programming error
}

} // namespace quorvane
