// The preflight check on real files in a temporary delivery: each rule on a
// small fixture just inside and just outside its limit, the advice in terms
// of the program's options, a whole delivery made by the worker's writers, and
// the two report formats.

#include "base/native_path.h"
#include "check/check_report.h"
#include "check/delivery_probes.h"
#include "check/eps_interpreter.h"
#include "check/metadata_check.h"
#include "conversion/conversion_worker.h"
#include "conversion/platform_catalogue.h"
#include "conversion/svg_listing.h"
#include "test_support.h"
#include "writers/inkscape.h"
#include "writers/jpeg_on_white.h"
#include "writers/svg_renderer.h"
#include "writers/zip_packer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace quorvane;

namespace {

// The two strings go in through a single two-argument arg() call, which fills %3 and %4 in one
// pass, so a percent sign inside the body is never taken for a placeholder. The viewBox repeats
// the width and height, so one user unit is one CSS pixel; root_extra is set directly after its
// closing quote and has to bring its own leading space.
void write_svg(const QString& path, int width, int height, const QString& body,
               const QString& root_extra = {}) {
    test_support::write_file(
        path, QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                             "viewBox=\"0 0 %1 %2\"%3>%4</svg>\n")
                  .arg(width)
                  .arg(height)
                  .arg(root_extra, body)
                  .toUtf8());
}

// An EPS from the program's own renderer, of an SVG of the given CSS size.
void write_rendered_eps(const QString& eps_path, int side, const QString& body) {
    // The source gets the EPS's name plus .svg, so it sits in the same platform folder for a
    // moment and cannot collide with another fixture file.
    const QString svg = eps_path + QStringLiteral(".svg");
    write_svg(svg, side, side, body);
    // Opening for writing creates the target or empties an earlier one, and the temporary QFile
    // closes it at the end of the statement, before the renderer is given the path.
    QFile(eps_path).open(QIODevice::WriteOnly);
    render_svg_to_eps(svg, eps_path, SizeRequest{false, 1});
    // The folder is what the check lists, so a source left behind would be judged as one more
    // delivered file and change the expected findings.
    QFile::remove(svg);
}

// Percentages make the rectangle cover whatever page it is put on, so the artwork is as large as
// the page and the sizes worked out from the page side hold for both.
const QString full_square =
    QStringLiteral("<rect width=\"100%\" height=\"100%\" fill=\"#204080\"/>");

// A hand-written EPS that runs, with text kept as a font; a string that
// spells "image" must not read as an image.
const QByteArray eps_with_font =
    "%!PS-Adobe-3.0 EPSF-3.0\n"
    "%%BoundingBox: 0 0 2100 2100\n"
    "%%LanguageLevel: 2\n"
    "%%EndComments\n"
    "%%BeginProlog\n/cairo_image { image } def\n%%EndProlog\n"
    "%%BeginSetup\n"
    "%%BeginResource: font DejaVuSans\n"
    "8 dict begin\n/FontType 3 def\n/FontName /DejaVuSans def\n"
    "/FontMatrix [0.001 0 0 0.001 0 0] def\n/FontBBox [0 0 1000 1000] def\n"
    "/Encoding 256 array def\n0 1 255 { Encoding exch /.notdef put } for\n"
    "/BuildChar { pop pop 1000 0 0 0 1000 1000 setcachedevice 0 0 1000 1000 rectfill } def\n"
    "currentdict end /f-0-0 exch definefont pop\n"
    "%%EndResource\n"
    "%%EndSetup\n"
    "%%Page: 1 1\n"
    "/f-0-0 findfont 12 scalefont setfont 10 10 moveto (an image here) show\n"
    "showpage\n%%EOF\n";

// The same page with no EPSF in its header: plain PostScript.
const QByteArray plain_postscript = "%!PS-Adobe-3.0\n"
                                    "%%BoundingBox: 0 0 2100 2100\n"
                                    "%%LanguageLevel: 2\n"
                                    "%%EndComments\n"
                                    "0 0 moveto 2100 2100 lineto stroke\nshowpage\n%%EOF\n";

// Goes through the program's own PNG to JPEG conversion, so the result is a colour JPEG like a
// delivered one. A failed QVERIFY in here returns from this helper alone; the calling test goes on
// until it asks whether it has failed.
void write_rgb_jpeg(const QString& path, int width, int height) {
    const QString png = path + QStringLiteral(".png");
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 40));
    QVERIFY(image.save(png, "PNG"));
    // The target exists and is empty before the conversion is given its path, as in
    // write_rendered_eps.
    QFile(path).open(QIODevice::WriteOnly);
    convert_png_to_jpeg_on_white(png, path, 90);
    // The intermediate PNG lies beside the JPEG in the platform folder and must be gone before the
    // check lists it.
    QFile::remove(png);
}

// The pixel format decides whether the PNG has an alpha channel: Format_ARGB32 keeps the
// half-transparent default fill, while Format_RGB888 drops the alpha and saves plain RGB. The
// Canva rows of rules_data rest on that difference.
void write_png(const QString& path, int width, int height, QImage::Format format,
               const QColor& fill = QColor(200, 40, 40, 128)) {
    QImage image(width, height, format);
    image.fill(fill);
    QVERIFY(image.save(path, "PNG"));
}

// The bitmap is carried inside the SVG as a data URI, so the fixtures that embed it need no second
// file in the platform folder.
const QString png_pixel = QStringLiteral("data:image/png;base64,"
                                         "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42"
                                         "mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");

// Fixtures by name: each writes its files into one platform folder.
using Fixture = std::function<void(const QString& dir)>;
// The names are the keys that rules_data puts in its fixture column, so renaming one means
// renaming it there and in the tests that call value() directly. The table is built at the first
// call and kept. value() with an unknown name returns an empty std::function, and calling that
// throws.
const QHash<QString, Fixture>& fixtures() {
    static const QHash<QString, Fixture> table{
        // 2700 px = 2025 pt a side: 4.10 MP; 2633 px = 1974.75 pt: 3.90 MP.
        {"eps 4.1 MP",
         [](const QString& d) { write_rendered_eps(d + "/a.eps", 2700, full_square); }},
        {"eps 3.9 MP",
         [](const QString& d) { write_rendered_eps(d + "/a.eps", 2633, full_square); }},
        {"eps with fallback image",
         [](const QString& d) {
             // PostScript has no blur, so the renderer turns the filtered circle into an image
             // while the rectangle stays vector. At 2700 px the page passes the 4 MP limit, which
             // leaves the raster rule as the one that can object on Shutterstock.
             write_rendered_eps(d + "/a.eps", 2700,
                                "<filter id=\"b\"><feGaussianBlur stdDeviation=\"3\"/></filter>" +
                                    full_square +
                                    "<circle cx=\"50\" cy=\"50\" r=\"20\" filter=\"url(#b)\"/>");
         }},
        {"eps with font",
         [](const QString& d) { test_support::write_file(d + "/a.eps", eps_with_font); }},
        {"plain postscript",
         [](const QString& d) { test_support::write_file(d + "/a.eps", plain_postscript); }},
        {"leftovers",
         [](const QString& d) {
             // The EPS is one that passes by itself, so the two findings expected for this folder
             // come from the extra files alone.
             write_rendered_eps(d + "/a.eps", 2700, full_square);
             test_support::write_file(d + "/.qv-a1B2c3.eps", "");
             test_support::write_file(d + "/notes.txt", "x");
         }},
        {"preview 999 px",
         [](const QString& d) {
             test_support::write_file(d + "/a.eps", eps_with_font);
             // The longer side is the one that counts: 999 px is one short of the limit. The EPS
             // beside it satisfies the pair rule, and its font draws no finding on Vectorstock.
             write_rgb_jpeg(d + "/a.jpg", 999, 400);
         }},
        {"preview 1000 px",
         [](const QString& d) {
             test_support::write_file(d + "/a.eps", eps_with_font);
             // Upright this time, with the short side far below 1000 px, so a check that looked at
             // the width or at the shorter side would refuse a preview that should pass.
             write_rgb_jpeg(d + "/a.jpg", 400, 1000);
         }},
        {"grey preview",
         [](const QString& d) {
             test_support::write_file(d + "/a.eps", eps_with_font);
             // An 8-bit grey image is saved as a JPEG with a single component. Its 1200 px are
             // above the preview limit, so the colour rule is the only one it breaks.
             QImage grey(1200, 1200, QImage::Format_Grayscale8);
             grey.fill(128);
             QVERIFY(grey.save(d + "/a.jpg", "JPG"));
         }},
        {"jpeg without eps", [](const QString& d) { write_rgb_jpeg(d + "/a.jpg", 2000, 1500); }},
        {"truncated jpeg",
         [](const QString& d) {
             write_rgb_jpeg(d + "/a.jpg", 300, 200);
             QFile file(d + "/a.jpg");
             // The last ten bytes hold the end-of-image marker, two bytes long, and the tail of
             // the compressed data. The header stays whole, so a reader that looks only at the
             // dimensions would still accept the file.
             QVERIFY(file.resize(file.size() - 10));
         }},
        {"png rgba 4 MP",
         [](const QString& d) { write_png(d + "/a.png", 2000, 2000, QImage::Format_ARGB32); }},
        {"png rgb 4 MP",
         [](const QString& d) { write_png(d + "/a.png", 2000, 2000, QImage::Format_RGB888); }},
        {"png rgba 3.99 MP",
         [](const QString& d) { write_png(d + "/a.png", 1999, 1999, QImage::Format_ARGB32); }},
        {"svg trimmed, unused gradient",
         [](const QString& d) {
             // The drawing stops one unit short of the 100-unit page, which still counts as
             // trimmed, and the gradient is defined but no shape refers to it, so neither rule may
             // report anything.
             write_svg(d + "/a.svg", 100, 50,
                       "<defs><linearGradient id=\"g\"/></defs><rect width=\"99\" height=\"50\"/>");
         }},
        {"svg with gradient",
         [](const QString& d) {
             write_svg(d + "/a.svg", 100, 50,
                       "<defs><linearGradient id=\"g\"><stop offset=\"0\"/></linearGradient></defs>"
                       "<rect width=\"100\" height=\"50\" style=\"fill:url(#g)\"/>");
         }},
        {"svg with margins",
         [](const QString& d) {
             // The rectangle runs from x = 10 to 90 on a page 100 wide, which leaves an empty
             // strip of a tenth of the width on either side.
             write_svg(d + "/a.svg", 100, 50, "<rect x=\"10\" width=\"80\" height=\"50\"/>");
         }},
        {"svg without viewBox",
         [](const QString& d) {
             // Written by hand because write_svg puts a viewBox on every file it makes.
             test_support::write_file(d + "/a.svg",
                                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" "
                                      "height=\"50\"><rect width=\"100\" height=\"50\"/></svg>");
         }},
        {"svg with bitmap",
         [](const QString& d) {
             write_svg(d + "/a.svg", 100, 50,
                       "<image width=\"100\" height=\"50\" href=\"" + png_pixel + "\"/>");
         }},
        {"svg outside viewBox",
         [](const QString& d) {
             // The rectangle runs from x = -20 to 40, so a third of it lies left of the page with
             // nothing to hide it.
             write_svg(d + "/a.svg", 100, 50, "<rect x=\"-20\" width=\"60\" height=\"50\"/>");
         }},
        {"svg version 2",
         [](const QString& d) {
             write_svg(d + "/a.svg", 100, 50, "<rect width=\"100\" height=\"50\"/>",
                       " version=\"2.0\"");
         }},
        {"svg not well-formed",
         [](const QString& d) { test_support::write_file(d + "/a.svg", "<svg><g></svg>"); }},
        {"truncated eps",
         [](const QString& d) {
             write_rendered_eps(d + "/a.eps", 2700, full_square);
             QFile file(d + "/a.eps");
             // Cutting the file in half takes the closing %%EOF with it, so the loss shows in the
             // structure comments. The next fixture covers the case where it does not.
             QVERIFY(file.resize(file.size() / 2));
         }},
        // Half of it cut out and the end marker put back: Ghostscript runs
        // what is left without a complaint.
        {"eps cut with its end marker",
         [](const QString& d) {
             // Mostly one large raster fallback, so that the cut falls in its data.
             write_rendered_eps(
                 d + "/a.eps", 2700,
                 "<filter id=\"b\"><feGaussianBlur stdDeviation=\"30\"/></filter>" + full_square +
                     "<circle cx=\"1350\" cy=\"1350\" r=\"1200\" filter=\"url(#b)\"/>");
             QFile file(d + "/a.eps");
             QVERIFY(file.open(QIODevice::ReadWrite));
             const QByteArray bytes = file.readAll();
             // The whole content is in memory before the file is emptied. Without this step the
             // shorter text would overwrite only the front of the file and leave the old second
             // half behind it.
             QVERIFY(file.resize(0));
             file.write(bytes.left(bytes.size() / 2) + "\n%%EOF\n");
         }},
        // Whole files that show nothing.
        {"blank png",
         [](const QString& d) {
             // 2000 x 2000 px with an alpha channel meets Canva's format and size rules, so the
             // only thing left to refuse is that every pixel is transparent.
             write_png(d + "/a.png", 2000, 2000, QImage::Format_ARGB32, Qt::transparent);
         }},
        {"white jpeg",
         [](const QString& d) {
             write_png(d + "/a.png", 2000, 1500, QImage::Format_ARGB32, Qt::transparent);
             QFile(d + "/a.jpg").open(QIODevice::WriteOnly);
             // A transparent picture laid on white comes out white all over: a JPEG that decodes
             // without error and shows nothing.
             convert_png_to_jpeg_on_white(d + "/a.png", d + "/a.jpg", 90);
             QFile::remove(d + "/a.png");
         }},
        {"eps without marks",
         [](const QString& d) {
             // The path is given a starting point but is neither stroked nor filled, so the page
             // runs to showpage without a mark. The box alone would pass the size rule: 2025 x
             // 2025 pt is 4.10 MP.
             test_support::write_file(d + "/a.eps", "%!PS-Adobe-3.0 EPSF-3.0\n"
                                                    "%%BoundingBox: 0 0 2025 2025\n"
                                                    "%%LanguageLevel: 2\n"
                                                    "%%EndComments\n"
                                                    "newpath 0 0 moveto\n"
                                                    "showpage\n"
                                                    "%%EOF\n");
         }},
        // Whole by its comments, yet PostScript that stops with /syntaxerror.
        {"eps that does not run",
         [](const QString& d) {
             QByteArray eps = plain_postscript;
             // With the EPSF header in place the version rule has nothing to say, so the finding
             // can only come from running the file.
             eps.replace("%!PS-Adobe-3.0\n", "%!PS-Adobe-3.0 EPSF-3.0\n");
             // The opening brace begins a procedure that is never closed, so the interpreter
             // reaches the end of the file while still reading it.
             eps.replace("showpage", "{ showpage");
             test_support::write_file(d + "/a.eps", eps);
         }},
        {"png with a bad checksum",
         [](const QString& d) {
             write_png(d + "/a.png", 2000, 2000, QImage::Format_ARGB32);
             QFile file(d + "/a.png");
             QVERIFY(file.open(QIODevice::ReadWrite));
             QByteArray bytes = file.readAll();
             // indexOf finds the chunk's four-letter type; adding 4 steps over it to the chunk's
             // data, and 10 more goes a little way into the compressed bytes. With the type at
             // offset 41, the byte changed is the one at 55.
             const qsizetype data = bytes.indexOf("IDAT") + 4 + 10;
             // One flipped bit keeps the file's length and chunk layout as they were but no longer
             // agrees with the checksum stored after the data.
             bytes[data] = char(bytes[data] ^ 0x01);
             // Reading left the position at the end; without going back, the write would append a
             // second copy and leave the good one in front.
             QVERIFY(file.seek(0));
             file.write(bytes);
         }},
        {"text named jpg",
         [](const QString& d) { test_support::write_file(d + "/a.jpg", "not a picture\n"); }},
        {"text named zip",
         [](const QString& d) { test_support::write_file(d + "/a.zip", "not an archive\n"); }},
        // Beyond the page only where a clip path hides it.
        {"svg clipped overhang",
         [](const QString& d) {
             // The rectangle reaches from x = -20 to 120, but the clip path shows only 0 to 100. A
             // check that goes by the geometry of the shapes would report 20 units of overhang on
             // each side.
             write_svg(d + "/a.svg", 100, 50,
                       "<clipPath id=\"c\"><rect width=\"100\" height=\"50\"/></clipPath>"
                       "<rect x=\"-20\" width=\"140\" height=\"50\" clip-path=\"url(#c)\"/>");
         }},
        {"zip png then eps",
         [](const QString& d) {
             write_png(d + "/a.png", 10, 10, QImage::Format_ARGB32);
             test_support::write_file(d + "/a.eps", eps_with_font);
             // The order of the list is the order of the entries in the archive, and the next
             // fixture swaps it. The loose files are then removed, so the ZIP is the only file in
             // the folder.
             write_zip(d + "/a.zip", {d + "/a.png", d + "/a.eps"});
             QFile::remove(d + "/a.png");
             QFile::remove(d + "/a.eps");
         }},
        {"zip eps then png",
         [](const QString& d) {
             write_png(d + "/a.png", 10, 10, QImage::Format_ARGB32);
             test_support::write_file(d + "/a.eps", eps_with_font);
             write_zip(d + "/a.zip", {d + "/a.eps", d + "/a.png"});
             QFile::remove(d + "/a.png");
             QFile::remove(d + "/a.eps");
         }},
    };
    return table;
}

// "file  verdict  rule_id" of each finding but those of the metadata rules,
// which the fixtures here do not carry (tst_metadata_check judges them).
QStringList finding_lines(const PreflightReport& report) {
    // The lines keep the order of the report and any repeats. The tests compare whole lists, so a
    // finding too many, one too few or two in another order all fail.
    QStringList lines;
    for (const PreflightFinding& f : report.findings)
        if (!is_metadata_rule(f.rule_id))
            lines.append(f.file + "  " + verdict_text(f.verdict) + "  " + f.rule_id);
    return lines;
}

// Builds the layout that check_delivery looks for under the folder it is given: Microstock_Ready,
// then one folder per platform. mkpath also creates the parents and does not mind if they exist,
// so a test can call this for several platforms.
QString make_platform_dir(const QTemporaryDir& dir, const QString& platform) {
    const QString path = dir.path() + "/Microstock_Ready/" + platform;
    QDir().mkpath(path);
    return path;
}

} // namespace

// Qt Test runs the private slots in the order declared here and uses rules_data only as the table
// for rules. Each test works in a temporary folder of its own, so no files pass between them; the
// one thing changed for the whole process is PATH, in delivery_is_compared_with_the_art, which
// puts it back.
class TestPreflight : public QObject {
    Q_OBJECT

  private slots:
    void rules_data();
    void rules();
    void raster_count_matches_ghostscript();
    void size_advice_names_the_options();
    void artwork_advice_is_followed();
    void whole_delivery_from_the_writers();
    void text_and_json_reports();
    void text_report_groups_and_fits();
    void names_and_ink_as_they_are();
    void eps_named_in_latin1_runs();
    void delivery_is_compared_with_the_art();
    void unreadable_platform_folder_is_refused();
    void nothing_to_check();
};

// Each row names a platform folder, the fixture to write into it, the exact findings expected and
// the exit status. Values must be streamed in the order and types of the columns. One refusal
// makes the status 3, while a file with warnings only still gives 0.
void TestPreflight::rules_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("findings");
    QTest::addColumn<int>("exit_status");

    const QStringList none;
    QTest::newRow("4.1 MP box") << "Shutterstock"
                                << "eps 4.1 MP" << none << 0;
    QTest::newRow("3.9 MP box") << "Shutterstock"
                                << "eps 3.9 MP"
                                << QStringList{"a.eps  refuse  shutterstock.artwork_size"} << 3;
    QTest::newRow("fallback image")
        << "Shutterstock"
        << "eps with fallback image" << QStringList{"a.eps  refuse  shutterstock.raster"} << 3;
    // Its one line of text is far under 4 MP of artwork on its 4.4 MP page.
    QTest::newRow("font program") << "Shutterstock"
                                  << "eps with font"
                                  << QStringList{"a.eps  refuse  shutterstock.artwork_size",
                                                 "a.eps  refuse  shutterstock.fonts"}
                                  << 3;
    // The diagonal stroke reaches from corner to corner of the 2100 pt page, so the artwork is as
    // large as the page, about 4.41 MP, and the missing EPSF in the header is all there is to
    // report.
    QTest::newRow("no EPSF header")
        << "Shutterstock"
        << "plain postscript" << QStringList{"a.eps  warn  shutterstock.eps_version"} << 0;
    QTest::newRow("leftovers") << "Shutterstock"
                               << "leftovers"
                               << QStringList{".qv-a1B2c3.eps  warn  delivery.recipe",
                                              "notes.txt  warn  delivery.recipe"}
                               << 0;
    // Two findings on one file: the image inside it, and the JPEG preview that the fixture does
    // not write. The raster finding comes first.
    QTest::newRow("vectorstock raster")
        << "Vectorstock"
        << "eps with fallback image"
        << QStringList{"a.eps  refuse  vectorstock.raster", "a.eps  refuse  vectorstock.pair"} << 3;
    QTest::newRow("preview 999 px")
        << "Vectorstock"
        << "preview 999 px" << QStringList{"a.jpg  refuse  vectorstock.preview_size"} << 3;
    QTest::newRow("preview 1000 px") << "Vectorstock"
                                     << "preview 1000 px" << none << 0;
    QTest::newRow("grey preview") << "Vectorstock"
                                  << "grey preview"
                                  << QStringList{"a.jpg  refuse  vectorstock.preview_rgb"} << 3;
    // A JPEG without its EPS is only a warning on Dreamstime, whereas an EPS without its JPEG is
    // refused on Vectorstock. At 2000 x 1500 px it is large enough not to break the size rule as
    // well.
    QTest::newRow("dreamstime lone jpeg")
        << "Dreamstime"
        << "jpeg without eps" << QStringList{"a.jpg  warn  dreamstime.pair"} << 0;
    // At 300 x 200 px with no EPS beside it, this file would also break the size and pair rules. A
    // file that does not open gets that one finding, and the other rules are not applied to it.
    QTest::newRow("dreamstime truncated")
        << "Dreamstime"
        << "truncated jpeg" << QStringList{"a.jpg  refuse  delivery.opens"} << 3;
    QTest::newRow("desainstock truncated")
        << "Desainstock"
        << "truncated jpeg" << QStringList{"a.jpg  refuse  delivery.opens"} << 3;
    // Exactly 2000 x 2000 = 4,000,000 pixels pass, so the limit itself is allowed. One pixel less
    // on each side, 1999 x 1999 = 3,996,001, is refused in the row for 3.99 MP.
    QTest::newRow("canva rgba 4 MP") << "Canva"
                                     << "png rgba 4 MP" << none << 0;
    QTest::newRow("canva rgb") << "Canva"
                               << "png rgb 4 MP" << QStringList{"a.png  refuse  canva.png_format"}
                               << 3;
    QTest::newRow("canva 3.99 MP")
        << "Canva"
        << "png rgba 3.99 MP" << QStringList{"a.png  refuse  canva.png_size"} << 3;
    QTest::newRow("miricanvas trimmed") << "MiriCanvas"
                                        << "svg trimmed, unused gradient" << none << 0;
    QTest::newRow("miricanvas gradient")
        << "MiriCanvas"
        << "svg with gradient" << QStringList{"a.svg  warn  miricanvas.gradients"} << 0;
    QTest::newRow("miricanvas margins")
        << "MiriCanvas"
        << "svg with margins" << QStringList{"a.svg  refuse  miricanvas.trimmed"} << 3;
    QTest::newRow("miricanvas no viewBox")
        << "MiriCanvas"
        << "svg without viewBox" << QStringList{"a.svg  refuse  miricanvas.proportions"} << 3;
    QTest::newRow("adobe bitmap") << "AdobeStock"
                                  << "svg with bitmap"
                                  << QStringList{"a.svg  refuse  adobestock.raster"} << 3;
    QTest::newRow("adobe outside")
        << "AdobeStock"
        << "svg outside viewBox" << QStringList{"a.svg  warn  adobestock.one_artboard"} << 0;
    QTest::newRow("adobe version")
        << "AdobeStock"
        << "svg version 2" << QStringList{"a.svg  warn  adobestock.svg_version"} << 0;
    QTest::newRow("adobe broken") << "AdobeStock"
                                  << "svg not well-formed"
                                  << QStringList{"a.svg  refuse  delivery.opens"} << 3;
    QTest::newRow("truncated eps")
        << "Shutterstock"
        << "truncated eps" << QStringList{"a.eps  refuse  delivery.opens"} << 3;
    // The same damaged file is expected to give the same single finding on each of these
    // platforms, including the two with a pair rule. addRow is used because the row name is
    // formatted from the platform.
    for (const char* platform : {"Shutterstock", "Vectorstock", "Dreamstime"})
        QTest::addRow("eps cut with its end marker, %s", platform)
            << platform << "eps cut with its end marker"
            << QStringList{"a.eps  refuse  delivery.opens"} << 3;
    QTest::newRow("blank png") << "Canva"
                               << "blank png" << QStringList{"a.png  refuse  delivery.drawn"} << 3;
    QTest::newRow("white jpeg") << "Desainstock"
                                << "white jpeg" << QStringList{"a.jpg  refuse  delivery.drawn"}
                                << 3;
    // The missing marks are reported as such and not also as artwork below 4 MP, so an empty page
    // gives one finding, not two.
    QTest::newRow("eps without marks")
        << "Shutterstock"
        << "eps without marks" << QStringList{"a.eps  refuse  delivery.drawn"} << 3;
    QTest::newRow("eps that does not run")
        << "Dreamstime"
        << "eps that does not run" << QStringList{"a.eps  refuse  delivery.opens"} << 3;
    QTest::newRow("png bad checksum")
        << "Canva"
        << "png with a bad checksum" << QStringList{"a.png  refuse  delivery.opens"} << 3;
    QTest::newRow("text as jpg") << "Desainstock"
                                 << "text named jpg" << QStringList{"a.jpg  refuse  delivery.opens"}
                                 << 3;
    QTest::newRow("text as zip") << "PNGTree"
                                 << "text named zip" << QStringList{"a.zip  refuse  delivery.opens"}
                                 << 3;
    // This shape sticks out on both sides before clipping. That it passes here and in the
    // MiriCanvas row shows that both platforms are judged by what is visible.
    QTest::newRow("adobe clipped overhang") << "AdobeStock"
                                            << "svg clipped overhang" << none << 0;
    QTest::newRow("miricanvas clipped overhang") << "MiriCanvas"
                                                 << "svg clipped overhang" << none << 0;
    QTest::newRow("pngtree in order") << "PNGTree"
                                      << "zip png then eps" << none << 0;
    // The PNG is expected before the EPS. Both files are present either way, so the wrong order is
    // a warning and the status stays 0.
    QTest::newRow("pngtree wrong order")
        << "PNGTree"
        << "zip eps then png" << QStringList{"a.zip  warn  pngtree.package"} << 0;
}

// QFETCH looks a column up by the name and type of the variable, so these must match rules_data.
void TestPreflight::rules() {
    QFETCH(QString, platform);
    QFETCH(QString, fixture);
    QFETCH(QStringList, findings);
    QFETCH(int, exit_status);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Stops on a misspelt fixture name with the name in the message, instead of calling the empty
    // function that value() would return.
    QVERIFY2(fixtures().contains(fixture), qPrintable(fixture));
    fixtures().value(fixture)(make_platform_dir(dir, platform));
    // A QVERIFY that fails inside a fixture returns only from the fixture. Without this the check
    // would run on a half-made folder and add failures that hide the first one.
    if (QTest::currentTestFailed())
        return;

    const PreflightReport report = check_delivery(dir.path());
    // Checked first because a report that failed as a whole may have no findings, which the rows
    // that expect none would otherwise take for a pass.
    QCOMPARE(report.error, QString());
    QCOMPARE(finding_lines(report), findings);
    QCOMPARE(preflight_exit_status(report), exit_status);
    QCOMPARE(report.platforms.size(), 1);
    QCOMPARE(report.platforms[0].platform, platform);
}

// The images the EPS reader counts are those a PostScript interpreter paints:
// Ghostscript runs each file with the image operators redefined to report.
void TestPreflight::raster_count_matches_ghostscript() {
    if (QStandardPaths::findExecutable("gs").isEmpty())
        QSKIP("Ghostscript is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString counter = dir.path() + "/count.ps";
    // Each replacement prints a line and then fetches the real operator from systemdict by name.
    // Calling plain image there would find the replacement again and recurse without end. The
    // definitions shadow the built-in ones for the EPS that is run after them.
    test_support::write_file(
        counter,
        "/image { (IMAGE\\n) print flush systemdict /image get exec } bind def\n"
        "/imagemask { (IMAGE\\n) print flush systemdict /imagemask get exec } bind def\n"
        "/colorimage { (IMAGE\\n) print flush systemdict /colorimage get exec } bind def\n");
    const QString blur = "<filter id=\"b\"><feGaussianBlur stdDeviation=\"3\"/></filter>";
    const QString bitmap = "<image width=\"100\" height=\"50\" href=\"" + png_pixel + "\"/>";
    // No image, one raster fallback, then a mix of a fallback, an embedded bitmap and a
    // half-opaque circle. The number for the mix is not written down, because Ghostscript's own
    // count is the reference.
    const QStringList bodies{
        full_square,
        blur + "<circle cx=\"50\" cy=\"50\" r=\"20\" filter=\"url(#b)\"/>",
        blur + bitmap +
            "<circle cx=\"20\" cy=\"20\" r=\"5\" filter=\"url(#b)\"/>"
            "<circle cx=\"80\" cy=\"80\" r=\"5\" opacity=\"0.5\"/>",
    };
    for (const QString& body : bodies) {
        const QString eps = dir.path() + "/a.eps";
        write_rendered_eps(eps, 300, body);
        QProcess gs;
        // The counter file must come before the EPS, or the drawing would run with the original
        // operators. The nullpage device throws the painting away, -q keeps the banner out of the
        // counted output, and -dNOPAUSE with -dBATCH makes Ghostscript end without waiting for a
        // key.
        gs.start("gs",
                 {"-q", "-dNOPAUSE", "-dBATCH", "-dNOSAFER", "-sDEVICE=nullpage", counter, eps});
        QVERIFY(gs.waitForFinished(60000));
        const int painted = int(gs.readAllStandardOutput().count("IMAGE\n"));
        QCOMPARE(read_eps_facts(eps).raster_images, painted);
        // Two zeros would also be equal, so the bodies that are meant to hold images must show at
        // least one.
        if (body != full_square)
            QVERIFY(painted > 0);
    }
}

// A 1000 px square SVG rendered at scale 1 makes a 750 pt EPS, 0.56 MP.
void TestPreflight::size_advice_names_the_options() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = make_platform_dir(dir, "Shutterstock");
    // The source lies beside Microstock_Ready, not in it. That is where the check finds it, and
    // from it can tell which scale the file was made at.
    write_svg(dir.path() + "/art.svg", 1000, 1000, full_square);
    QFile(folder + "/art.eps").open(QIODevice::WriteOnly);
    render_svg_to_eps(dir.path() + "/art.svg", folder + "/art.eps", SizeRequest{false, 1});

    PreflightReport report = check_delivery(dir.path());
    QCOMPARE(finding_lines(report).size(), 1);
    // 1000 px at 0.75 pt each is 750 pt, and 750 x 750 = 562,500, printed as 0.56 MP.
    QCOMPARE(report.findings[0].measured,
             QStringLiteral("0.56 MP (artwork 750.00 x 750.00 pt on a 750.00 x 750.00 pt page)"));
    // (750 s)^2 pt is within 4..25 MP for s = 3..6, square or not.
    QCOMPARE(report.findings[0].advice,
             QStringLiteral("needs scale 3-6, or scale 3-6 with the square flag; "
                            "this file was made at scale 1"));

    // Without the source only a factor can be named: sqrt(4 / 0.5625) = 2.67.
    QVERIFY(QFile::remove(dir.path() + "/art.svg"));
    report = check_delivery(dir.path());
    QCOMPARE(report.findings[0].advice,
             QStringLiteral("needs about 2.7 times the scale it was made at (source SVG not found "
                            "to name a "
                            "setting)"));
}

// Shutterstock measures the artwork, not the page: a drawing that fills half
// of a square page is refused where the page alone would pass, the advice
// names the settings that pass, and the run it advises is accepted.
void TestPreflight::artwork_advice_is_followed() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString half = dir.path() + "/half.svg";
    const QString speck = dir.path() + "/speck.svg";
    test_support::write_file(half, test_support::simple_svg(1000, 1000));
    write_svg(speck, 1000, 1000, "<rect x=\"500\" y=\"500\" width=\"20\" height=\"20\"/>");
    // Runs one conversion the way the program does. Scale and square flag are fixed when the
    // worker is built, so each call builds a new one; the output folders are made before the file
    // is processed.
    const auto convert = [&](const QString& svg, int scale, bool square) {
        ConversionWorker worker({svg}, output_root_for(dir.path()), {"shutterstock"}, scale,
                                square);
        worker.create_output_directories();
        worker.process_file(svg, file_name_of(svg));
    };
    // Returns the first finding on the file, or an empty one if there is none, so a missing
    // finding shows up as a failed comparison and not as a read past the end of the list.
    const auto finding_of = [](const PreflightReport& report, const QString& file) {
        for (const PreflightFinding& f : report.findings) {
            if (f.file == file)
                return f;
        }
        return PreflightFinding{};
    };

    // 500 x 1000 px of a 1000 px page: at scale 3, 1125 x 2250 pt = 2.53 MP.
    convert(half, 3, true);
    convert(speck, 10, false);
    PreflightReport report = check_delivery(dir.path());
    const PreflightFinding refused = finding_of(report, "half.eps");
    QCOMPARE(refused.rule_id, QStringLiteral("shutterstock.artwork_size"));
    // Ghostscript measures to half a point.
    QVERIFY2(QRegularExpression("^2\\.53 MP \\(artwork 112[45]\\.\\d\\d x 22(49|50)\\.\\d\\d pt "
                                "on a 2250\\.00 x 2250\\.00 pt page\\)$")
                 .match(refused.measured)
                 .hasMatch(),
             qPrintable(refused.measured));
    // 0.28 s^2 MP is within 4..25 MP for s = 4..9.
    QCOMPARE(refused.advice, QStringLiteral("needs scale 4-9, or scale 4-9 with the square flag; "
                                            "this file was made at scale 3"));
    // 20 px of 1000 never reaches 4 MP: no setting is named.
    QVERIFY2(finding_of(report, "speck.eps").advice.startsWith("no setting passes: "),
             qPrintable(finding_of(report, "speck.eps").advice));

    // Both the source and its EPS go, because the refused speck.eps would otherwise still be in
    // the folder and spoil the empty list expected after the second run.
    QVERIFY(QFile::remove(speck));
    QVERIFY(QFile::remove(dir.path() + "/Microstock_Ready/Shutterstock/speck.eps"));
    // At scale 4 the artwork is 1500 x 3000 pt = 4.5 MP, just inside the lower limit. The new
    // half.eps takes the place of the refused one.
    convert(half, 4, true);
    report = check_delivery(dir.path());
    QCOMPARE(finding_lines(report), QStringList());
    QCOMPARE(preflight_exit_status(report), preflight_exit_passed);
}

// What the worker's writers deliver at scale 3 passes everywhere; at scale 1
// the size rules refuse it.
void TestPreflight::whole_delivery_from_the_writers() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString svg = dir.path() + "/art.svg";
    write_svg(svg, 1000, 1000, full_square);
    QStringList keys;
    for (const PlatformEntry& entry : platform_catalogue()) {
        // MiriCanvas's crop needs Inkscape, which has tests of its own.
        if (QLatin1String(entry.platform_key) != QLatin1String("miricanvas"))
            keys.append(QString::fromLatin1(entry.platform_key));
    }
    // Both rounds write to the same output root, so the files made at scale 1 replace those from
    // scale 3 under the same names, and each report covers one round.
    for (const int scale : {3, 1}) {
        ConversionWorker worker({svg}, output_root_for(dir.path()), keys, scale, false);
        worker.create_output_directories();
        worker.process_file(svg, QStringLiteral("art.svg"));
        const PreflightReport report = check_delivery(dir.path());
        QCOMPARE(report.platforms.size(), 7);
        if (scale == 3) {
            QCOMPARE(finding_lines(report), QStringList());
            // The metadata rules are left out of finding_lines but still count in the status, so
            // this also shows that they refuse nothing here.
            QCOMPARE(preflight_exit_status(report), preflight_exit_passed);
        } else {
            QCOMPARE(finding_lines(report),
                     (QStringList{"art.eps  refuse  shutterstock.artwork_size",
                                  "art.jpg  refuse  dreamstime.jpeg_size",
                                  "art.png  refuse  canva.png_size"}));
            // Searched by rule and not by position, since the metadata findings that finding_lines
            // drops may stand anywhere in the full list.
            const auto jpeg = std::ranges::find_if(report.findings, [](const auto& f) {
                return f.rule_id == QLatin1String("dreamstime.jpeg_size");
            });
            QVERIFY(jpeg != report.findings.end());
            QCOMPARE(jpeg->advice,
                     QStringLiteral("needs scale 2-8, or scale 2-8 with the square flag; "
                                    "this file was made at scale 1"));
            QCOMPARE(preflight_exit_status(report), preflight_exit_refused);
        }
    }
}

void TestPreflight::text_and_json_reports() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // One refusal, one warning and one file that breaks no rule but the metadata ones, so the
    // totals of both formats have something different to show for each platform.
    fixtures().value("eps 3.9 MP")(make_platform_dir(dir, "Shutterstock"));
    fixtures().value("svg outside viewBox")(make_platform_dir(dir, "AdobeStock"));
    fixtures().value("png rgba 4 MP")(make_platform_dir(dir, "Canva"));
    // The output root itself is accepted too.
    const PreflightReport report = check_delivery(dir.path() + "/Microstock_Ready");
    // Two rules and, the fixtures carrying no metadata, three metadata warnings.
    QCOMPARE(report.findings.size(), 5);

    const QStringList lines = format_report_text(report).split('\n', Qt::SkipEmptyParts);
    // A file is counted once, under its worst verdict: the Shutterstock file has a metadata
    // warning as well as its refusal and appears only as refused.
    QCOMPARE(lines.filter(QRegularExpression("^[A-Za-z]+: 1 file, ")),
             (QStringList{"Shutterstock: 1 file, 0 accepted, 0 with warnings, 1 refused",
                          "AdobeStock: 1 file, 0 accepted, 1 with warnings, 0 refused",
                          "Canva: 1 file, 0 accepted, 1 with warnings, 0 refused"}));
    QVERIFY(
        lines.contains("  REFUSED [1] bounding box of the artwork 4 to 25 MP, 1 pt counted as 1 "
                       "px: 1 file"));
    // The figure is cut short in the pattern because the measured size can differ in the later
    // decimals. 1974.75 pt a side is 3.90 MP.
    QVERIFY(lines.filter(QRegularExpression("^    a.eps: 3.90 MP \\(artwork 1974.7")).size() == 1);
    QVERIFY(lines.contains("Checked 3 files: 0 accepted, 2 with warnings, 1 refused"));

    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(format_report_json(report), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject root = json.object();
    QCOMPARE(root["exit_status"].toInt(), 3);
    QCOMPARE(root["output_root"].toString(), report.output_root);
    const QJsonArray findings = root["findings"].toArray();
    QCOMPARE(findings.size(), report.findings.size());
    // The JSON list must follow the order of the report, as entries are compared by index, field
    // by field.
    for (qsizetype i = 0; i < findings.size(); ++i) {
        const QJsonObject f = findings[i].toObject();
        const PreflightFinding& expected = report.findings[i];
        QCOMPARE(f["platform"].toString(), expected.platform);
        QCOMPARE(f["file"].toString(), expected.file);
        QCOMPARE(f["rule_id"].toString(), expected.rule_id);
        QCOMPARE(f["measured"].toString(), expected.measured);
        QCOMPARE(f["limit"].toString(), expected.limit);
        QCOMPARE(f["source"].toString(), expected.source);
        QCOMPARE(f["verdict"].toString(), verdict_text(expected.verdict));
        QCOMPARE(f["advice"].toString(), expected.advice);
    }
    const QJsonArray platforms = root["platforms"].toArray();
    QCOMPARE(platforms.size(), 3);
    QCOMPARE(platforms[1].toObject()["platform"].toString(), QStringLiteral("AdobeStock"));
    QCOMPARE(platforms[1].toObject()["warnings"].toInt(), 1);
}

// A name that is not UTF-8 is listed, opened and reported by its own bytes;
// Inkscape's text-on-path example, whose text librsvg's geometry places far
// outside the page, draws all of its ink inside it.
// Findings grouped per platform and rule: the first few names, or all of
// them; each source once; names as they are; no line wider than asked.
void TestPreflight::text_report_groups_and_fits() {
    PreflightReport report;
    report.output_root = "/x/Microstock_Ready";
    // The report is put together by hand, so nothing depends on real files or installed tools. The
    // measure is longer than the 60 columns asked for below, which forces the wrapping, and both
    // rules cite the same source.
    const auto finding = [](const QString& file, const char* rule_id, Verdict verdict) {
        PreflightFinding f;
        f.platform = "Canva";
        f.file = file;
        f.rule_id = rule_id;
        f.rule = rule_id == QLatin1String("canva.png_size") ? "PNG of at least 4 MP"
                                                            : "metadata embedded";
        f.measured = "0.50 MP (1000 x 500 px), a measure long enough to be wrapped at the width";
        f.limit = ">= 4 MP";
        f.source = "Canva: 6 steps to get you through your first submission "
                   "<https://www.canva.com/learn/6-steps-get-first-submission/> (read 2026-12-16)";
        f.verdict = verdict;
        f.advice = "needs scale 3-10";
        return f;
    };
    // Two of the names are awkward on purpose: a double space that wrapping must not squeeze to
    // one, and a line break that must not split the line.
    const QStringList names{"a  b.png", "c.png", "d.png", "e.png", "f\n.png"};
    // The warning goes in ahead of the refusals, so the order expected below can only come from
    // the report's own sorting.
    report.findings.append(finding("a  b.png", "canva.metadata", Verdict::warn));
    for (const QString& name : names)
        report.findings.append(finding(name, "canva.png_size", Verdict::refuse));
    // The totals are handed in, not worked out from the findings: six files, none accepted, one
    // with warnings, five refused. They return in the heading line checked below.
    report.platforms.append({"Canva", 6, 0, 1, 5});

    for (const bool verbose : {false, true}) {
        const QString text = format_report_text(report, {verbose, 60});
        const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
        // Only a word longer than the width (an address) is left whole.
        for (const QString& line : lines)
            QVERIFY2(line.size() <= 60 || !line.trimmed().contains(' '), qPrintable(line));
        QCOMPARE(lines[0],
                 QStringLiteral("Canva: 6 files, 0 accepted, 1 with warnings, 5 refused"));
        // Refusals come first, whatever the order of the findings.
        QCOMPARE(lines[1], QStringLiteral("  REFUSED [1] PNG of at least 4 MP: 5 files"));
        QVERIFY(text.contains("\n    a  b.png: 0.50 MP"));
        // The short form lists the first three names, a, c and d, so e and f are the two it counts
        // as more. The verbose form lists all five and has no such line.
        QCOMPARE(text.contains("\n    e.png: "), verbose);
        // The line break in the name is printed as the escape \x0a, so each file keeps to its own
        // line.
        QCOMPARE(text.contains("\n    f\\x0a.png: "), verbose);
        QCOMPARE(text.contains("... and 2 more (--verbose lists them all)"), !verbose);
        QCOMPARE(lines.filter("to do: needs scale 3-10").size(), 2); // once per rule
        // Two rules cite the address, yet it is printed once, under the single number [1] that the
        // next check counts.
        QCOMPARE(text.count("https://www.canva.com/"), 1);
        QCOMPARE(lines.filter(QRegularExpression("^  \\[\\d\\] ")).size(), 1);
    }
}

void TestPreflight::names_and_ink_as_they_are() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString canva = make_platform_dir(dir, "Canva");
    // The byte e9 is an accented e in Latin-1 and is not valid UTF-8 before a full stop. The full
    // stop also ends the hex escape; a hex digit there would be read as part of it.
    const QString name = path_from_native("caf\xe9.png");
    // QFile cannot name it: the bytes go to the system as they are, and so
    // does its removal, which QTemporaryDir cannot do either.
    const QByteArray native_name = native_path(join_path(canva, name));
    const int fd = ::open(native_name.constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    // Declared after the temporary folder and therefore run before its destructor, which can only
    // remove the folder once this file is gone. It also runs when a check below returns early.
    const auto remove_name = qScopeGuard([&native_name] { ::unlink(native_name.constData()); });
    QCOMPARE(::write(fd, "text\n", 5), 5);
    ::close(fd);
    const QString example = "/usr/share/inkscape/examples/text-on-path.svg";
    const bool has_example = QFile::exists(example);
    if (has_example)
        QVERIFY(QFile::copy(example, make_platform_dir(dir, "AdobeStock") + "/text-on-path.svg"));

    const PreflightReport report = check_delivery(dir.path());
    // No finding on the text: AdobeStock's file is accepted.
    QCOMPARE(finding_lines(report), QStringList{name + "  refuse  delivery.opens"});
    QVERIFY(!is_valid_utf8(report.findings[0].file));
    QCOMPARE(report.platforms.size(), has_example ? 2 : 1);
    // Canva's folder was made first and still comes last, so the report does not follow the order
    // in which the folders were created.
    QCOMPARE(report.platforms.last().platform, QStringLiteral("Canva"));
    QCOMPARE(report.platforms.last().files, 1);
    // The skip stands after the checks on the name, so those run on a machine without the examples
    // too.
    if (!has_example)
        QSKIP("Inkscape's examples are not installed");
    QCOMPARE(report.platforms.first().accepted, 1);
}

// Ghostscript reads a name that is not UTF-8 as well as any other.
void TestPreflight::eps_named_in_latin1_runs() {
    if (find_ghostscript().isEmpty())
        QSKIP("Ghostscript is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString shutterstock = make_platform_dir(dir, "Shutterstock");
    // Rendered under a plain name first and then renamed by the system call, because QFile cannot
    // address the Latin-1 name.
    write_rendered_eps(shutterstock + "/plain.eps", 2700, full_square);
    const QByteArray latin1_name =
        native_path(join_path(shutterstock, path_from_native("caf\xe9.eps")));
    QCOMPARE(
        ::rename(native_path(shutterstock + "/plain.eps").constData(), latin1_name.constData()), 0);
    // As in names_and_ink_as_they_are, the file must be unlinked before the temporary folder is
    // cleaned up.
    const auto remove_name = qScopeGuard([&latin1_name] { ::unlink(latin1_name.constData()); });
    const PreflightReport report = check_delivery(dir.path());
    QCOMPARE(report.platforms.size(), 1);
    QCOMPARE(report.platforms.first().files, 1);
    // Only the name's own rule speaks; the drawing is measured by Ghostscript.
    for (const PreflightFinding& finding : report.findings)
        QVERIFY2(finding.rule_id != QLatin1String("delivery.opens") &&
                     finding.rule_id != QLatin1String("shutterstock.artwork_size"),
                 qPrintable(finding.rule_id + ": " + finding.measured));
}

// A platform folder that cannot be listed is refused, not left out.
// A delivery of text on a path as the writers make it (Inkscape draws the
// text) shows the art; the same files rendered from the source without its
// text are refused, with the share and where; without Inkscape they are not
// judged, and say so in a warning.
void TestPreflight::delivery_is_compared_with_the_art() {
    // Both tools are needed: Inkscape draws the reference picture of the source, and Ghostscript
    // runs the EPS files it is compared with.
    if (find_inkscape_executable().isEmpty() || find_ghostscript().isEmpty())
        QSKIP("Inkscape or Ghostscript is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString svg = dir.path() + "/art.svg";
    const QByteArray source =
        test_support::read_file(QStringLiteral(QUORVANE_TEST_DATA "/undrawn/text-on-path.svg"));
    test_support::write_file(svg, source);
    ConversionWorker worker({svg}, output_root_for(dir.path()), {"pngtree", "dreamstime", "canva"},
                            1, false);
    worker.create_output_directories();
    worker.process_file(svg, QStringLiteral("art.svg"));
    // The prefix takes in both delivery.art, the comparison that failed, and
    // delivery.art_compared, the comparison that could not be made.
    const auto art_findings = [](const PreflightReport& report) {
        QList<PreflightFinding> found;
        for (const PreflightFinding& f : report.findings) {
            if (f.rule_id.startsWith(QLatin1String("delivery.art")))
                found.append(f);
        }
        return found;
    };
    QCOMPARE(art_findings(check_delivery(dir.path())).size(), 0);

    // The text-less files, made by the renderer from the source without its
    // text, under the delivered names; the source stays whole.
    const QString textless = dir.path() + "/textless.svg.txt";
    QByteArray without_text = source;
    // Takes out everything from the opening tag to the end of the closing one, whose length is 7.
    // With the tags at offsets 100 and 180 it removes 180 + 7 - 100 = 87 bytes.
    without_text.remove(without_text.indexOf("<text"),
                        without_text.indexOf("</text>") + 7 - without_text.indexOf("<text"));
    // Makes sure that the cut took the text out; with it still there the files below would match
    // the art and the refusals would not come.
    QVERIFY(!without_text.contains("textPath"));
    test_support::write_file(textless, without_text);
    const QString root = dir.path() + "/Microstock_Ready";
    // The ZIP: its PNG whole, its EPS without the text.
    QDir().mkpath(dir.path() + "/good");
    QDir().mkpath(dir.path() + "/bad");
    // Has to happen before Canva's own art.png is overwritten further down, as this copy is the
    // intact picture for the package.
    QVERIFY(QFile::copy(root + "/Canva/art.png", dir.path() + "/good/art.png"));
    // A folder of its own lets the faulty EPS keep the name art.eps, which is the name the finding
    // has to report for the package.
    render_svg_to_eps(textless, dir.path() + "/bad/art.eps", SizeRequest{false, 1});
    QVERIFY(QFile::remove(root + "/PNGTree/art.zip"));
    write_zip(root + "/PNGTree/art.zip",
              {dir.path() + "/good/art.png", dir.path() + "/bad/art.eps"});
    render_svg_to_eps(textless, root + "/Dreamstime/art.eps", SizeRequest{false, 1});
    render_svg_to_png(textless, root + "/Canva/art.png", SizeRequest{false, 1});
    const QList<PreflightFinding> refused = art_findings(check_delivery(dir.path()));
    // The package, the EPS and the PNG. Dreamstime's JPEG was not touched and still matches the
    // source, so it adds no fourth finding.
    QCOMPARE(refused.size(), 3);
    for (const PreflightFinding& f : refused) {
        QCOMPARE(f.rule_id, QStringLiteral("delivery.art"));
        QCOMPARE(f.verdict, Verdict::refuse);
        // The share, and where the text is missing, in words and numbers;
        // in a package, which of its files.
        const QRegularExpressionMatch measured =
            QRegularExpression("^(art\\.eps: )?(\\d+\\.\\d) % of the drawing differs from its "
                               "source SVG as Inkscape draws it, ((at|in) the [a-z ]+|all over the "
                               "drawing) \\(x \\d+-\\d+ %, y \\d+-\\d+ % of it\\)$")
                .match(f.measured);
        QVERIFY2(measured.hasMatch(), qPrintable(f.file + ": " + f.measured));
        // The name in front of the measure appears exactly when the finding is on the ZIP; for a
        // loose file the file field already says it.
        QCOMPARE(measured.hasCaptured(1), f.file.endsWith(".zip"));
        // Above 18 % the difference is over both limits, the 8 % for the PNG and the 18 % for the
        // EPS files, so one bound serves all three.
        QVERIFY2(measured.captured(2).toDouble() > 18, qPrintable(f.measured));
        QCOMPARE(f.limit, f.file.endsWith(".png")
                              ? QStringLiteral("at most 8.0 % of the drawing differs")
                              : QStringLiteral("at most 18.0 % of the drawing differs"));
    }
    QCOMPARE(refused[0].file, QStringLiteral("art.zip"));
    QCOMPARE(refused[1].file, QStringLiteral("art.eps"));
    QCOMPARE(refused[2].file, QStringLiteral("art.png"));

    // Without Inkscape on the PATH nothing is refused for the art.
    QTemporaryDir tools;
    // The new PATH will hold this folder alone. Ghostscript is linked into it so that the EPS
    // files can still be run, and Inkscape is the only tool that goes missing.
    QVERIFY(QFile::link(find_ghostscript(), tools.path() + "/gs"));
    const QByteArray path = qgetenv("PATH");
    // PATH belongs to the whole process and later tests look their tools up through it, so it is
    // put back even when a check below returns early.
    const auto restore_path = qScopeGuard([&path] { qputenv("PATH", path); });
    qputenv("PATH", tools.path().toLocal8Bit());
    const QList<PreflightFinding> unjudged = art_findings(check_delivery(dir.path()));
    QCOMPARE(unjudged.size(), 5); // the ZIP's PNG and EPS, the EPS, the JPEG and the PNG
    for (const PreflightFinding& f : unjudged) {
        QCOMPARE(f.rule_id, QStringLiteral("delivery.art_compared"));
        QCOMPARE(f.verdict, Verdict::warn);
        // The finding is const and remove() changes the string it is called on, so the optional
        // file name of a package entry is cut from a copy.
        QCOMPARE(QString(f.measured).remove(QRegularExpression("^art\\.(png|eps): ")),
                 QStringLiteral("not compared with its source art.svg: Inkscape is not installed"));
    }
}

void TestPreflight::unreadable_platform_folder_is_refused() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Creates Microstock_Ready for the file written next. The empty Canva folder adds no finding
    // of its own.
    make_platform_dir(dir, "Canva");
    // Root reads any folder whatever its mode: a file where the folder should be.
    test_support::write_file(dir.filePath("Microstock_Ready/Shutterstock"), "not a folder");
    const PreflightReport report = check_delivery(dir.path());
    // The finding is on the folder itself, so the file is given as a dot, and the platform is
    // taken from the folder's name.
    QCOMPARE(finding_lines(report), QStringList{".  refuse  delivery.opens"});
    QCOMPARE(report.findings.first().platform, QStringLiteral("Shutterstock"));
    QVERIFY2(report.findings.first().measured.startsWith("the folder cannot be read: "),
             qPrintable(report.findings.first().measured));
    QCOMPARE(preflight_exit_status(report), preflight_exit_refused);
}

void TestPreflight::nothing_to_check() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const PreflightReport report = check_delivery(dir.path());
    // With no output folder at all the failure is put in the error field, not in a finding, and
    // has an exit status of its own. Both report formats must pass it on, so that it cannot be
    // mistaken for a delivery without findings.
    QVERIFY(report.error.contains("Microstock_Ready"));
    QCOMPARE(preflight_exit_status(report), preflight_exit_unreadable);
    QVERIFY(format_report_text(report).startsWith("error: "));
    QVERIFY(QJsonDocument::fromJson(format_report_json(report)).object().contains("error"));
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The .moc file
// is included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestPreflight)
#include "tst_delivery_check.moc"
