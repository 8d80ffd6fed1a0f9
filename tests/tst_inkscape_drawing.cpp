// What librsvg cannot draw is drawn by Inkscape: the screen that finds it,
// the resized copy Inkscape draws from, and the outputs of a run compared by
// pixel with Inkscape's own render of each construct.

#include "check/drawing_difference.h"
#include "conversion/conversion_worker.h"
#include "test_support.h"
#include "writers/inkscape.h"
#include "writers/inkscape_drawing.h"
#include "writers/undrawn_constructs.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvane;

namespace {

const QString undrawn_data = QStringLiteral(QUORVANE_TEST_DATA "/undrawn");

QByteArray fixture(const QString& name) {
    return test_support::read_file(undrawn_data + QLatin1Char('/') + name);
}

// Runs a program to its end; its exit status, or -1.
int run_program(const QString& program, const QStringList& arguments) {
    QProcess process;
    // The program's errors go to the test's own output, where they can explain a failed
    // comparison; its normal output is dropped.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // Also false when the program could not start. After two minutes without an end, leaving the
    // function destroys the QProcess, which kills the program.
    if (!process.waitForFinished(120000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Inkscape's own render of a source at a pixel size, transparent.
QImage inkscape_render(const QString& svg, const QSize& size, const QString& out) {
    // The page is exported, not the drawing's box, so margins count and the picture lines up with
    // the converter's output. A file that cannot be read gives a null QImage.
    run_program(QStringLiteral("inkscape"),
                {QStringLiteral("--export-type=png"), QStringLiteral("--export-area-page"),
                 QStringLiteral("--export-background-opacity=0"),
                 QStringLiteral("--export-width=%1").arg(size.width()),
                 QStringLiteral("--export-height=%1").arg(size.height()),
                 QStringLiteral("--export-filename=") + out, svg});
    return QImage(out);
}

// An EPS drawn by Ghostscript at 96 dpi (one pixel per CSS pixel), on white:
// PostScript has no transparency, and the images it holds are opaque.
QImage eps_render(const QString& eps, const QString& out) {
    // EPSCrop makes the bounding box the page: 300 x 150 pt at 96 pixels to 72 pt gives 400 x 200
    // pixels.
    run_program(QStringLiteral("gs"),
                {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                 QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=png16m"),
                 QStringLiteral("-r96"), QStringLiteral("-dEPSCrop"),
                 QStringLiteral("-dGraphicsAlphaBits=4"), QStringLiteral("-dTextAlphaBits=4"),
                 QStringLiteral("-sOutputFile=") + out, eps});
    return QImage(out);
}

} // namespace

// Qt Test calls each _data slot first and then runs the slot of the same name once per row. The
// tests go from the screen and the resized copy, both plain functions on bytes, to whole runs of
// ConversionWorker: with Inkscape at hand, with a renderer that crashes, and with a PATH that
// holds no Inkscape.
class TestInkscapeDrawing : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // 0 switches off Qt's limit on the memory of one decoded image, so that limit cannot be
        // why a picture fails to load.
        QImageReader::setAllocationLimit(0);
        test_support::use_private_temporary_folder();
    }

    // Each row pairs a source with the name the screen must give; a null QString means that
    // nothing is left out. The fixtures cover one construct each, and the rows after them test the
    // borders of the rules.
    void screen_finds_what_librsvg_leaves_out_data() {
        QTest::addColumn<QByteArray>("svg");
        QTest::addColumn<QString>("construct");
        for (const auto& [name, construct] :
             {std::pair{"flowed-text.svg", "flowed text"},
              {"text-on-path.svg", "text on a path"},
              {"text-in-shape.svg", "text in a shape"},
              {"text-in-width.svg", "text wrapped to a width"},
              {"mesh-gradient.svg", "mesh gradient"},
              {"hatch.svg", "hatch"},
              {"filtered-clone.svg", "filtered clone of a transformed shape"}})
            QTest::newRow(name) << fixture(QLatin1String(name)) << QString::fromLatin1(construct);
        const QByteArray head = "<svg xmlns='http://www.w3.org/2000/svg' "
                                "xmlns:xlink='http://www.w3.org/1999/xlink'>";
        QTest::newRow("plain art") << test_support::simple_svg(20, 10) << QString();
        // Naming the property is not enough: the value none, like the inline-size of 0 below,
        // leaves ordinary text that must not be reported.
        QTest::newRow("shape-inside none")
            << head + "<text style='shape-inside:none'>a</text></svg>" << QString();
        QTest::newRow("inline-size 0")
            << head + "<text inline-size='0'>a</text></svg>" << QString();
        // Here the property reaches the text only through its class, so a screen that reads
        // nothing but the element's own attributes would miss it.
        QTest::newRow("shape-inside from a style sheet")
            << head + "<style>.f { shape-inside: url(#r) }</style><text class='f'>a</text></svg>"
            << QStringLiteral("text in a shape");
        // %1 takes extra attributes of the filter and %2 those of the cloned shape.
        // QByteArray::replace changes the array it is called on, so each row works on a copy.
        const QByteArray clone_of = head + "<defs><filter id='f'%1><feGaussianBlur "
                                           "stdDeviation='2'/></filter></defs>"
                                           "<rect id='r' width='5' height='5'%2/>"
                                           "<use xlink:href='#r' style='filter:url(#f)'/></svg>";
        // The clone rows change one condition at a time. Only a transformed shape, cloned with a
        // filter whose region is not in user space, is reported; this row drops the transform and
        // the next one changes the region's units.
        QTest::newRow("filtered clone of an untransformed shape")
            << QByteArray(clone_of).replace("%1", "").replace("%2", "") << QString();
        QTest::newRow("filtered clone, region in user space")
            << QByteArray(clone_of)
                   .replace("%1", " filterUnits='userSpaceOnUse'")
                   .replace("%2", " transform='scale(2)'")
            << QString();
        // Same drawing as a reported one, but the filter is named by an attribute instead of the
        // style; both spellings must be found.
        QTest::newRow("filtered clone, by the filter attribute")
            << QByteArray(clone_of)
                   .replace("%1", "")
                   .replace("%2", " transform='scale(2)'")
                   .replace("style='filter:url(#f)'", "filter='url(#f)'")
            << QStringLiteral("filtered clone of a transformed shape");
        // A source that does not parse names no construct and throws nothing.
        QTest::newRow("not XML") << QByteArray("<svg") << QString();
    }
    void screen_finds_what_librsvg_leaves_out() {
        QFETCH(QByteArray, svg);
        QFETCH(QString, construct);
        QCOMPARE(construct_librsvg_leaves_out(svg), construct);
    }

    // root is the start tag expected for a page of 200 x 100. The new width and height come first
    // and the old ones go, while the other attributes keep their order and their quotes.
    void resized_copy_keeps_the_drawing_data() {
        QTest::addColumn<QByteArray>("svg");
        QTest::addColumn<QByteArray>("root");
        // stroke-width must survive: only the attributes called exactly width and height are
        // replaced, not names that end alike.
        QTest::newRow("viewBox kept")
            << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='4cm' height=\"2cm\" "
                          "viewBox='0 0 4 2' stroke-width='3'><rect/></svg>")
            << QByteArray("<svg width=\"200\" height=\"100\" "
                          "xmlns='http://www.w3.org/2000/svg' viewBox='0 0 4 2' "
                          "stroke-width='3'>");
        // Without a viewBox, a new width and height would only enlarge the page around an unscaled
        // drawing. The 40 x 20 box becomes the viewBox, so the drawing grows with its page.
        QTest::newRow("own box as viewBox")
            << QByteArray("<svg width='40' height='20'/>")
            << QByteArray("<svg width=\"200\" height=\"100\" viewBox=\"0 0 40 20\"/>");
        // Two traps stand before the root: a start tag inside a comment and a > inside an entity's
        // value. The reference to the entity must come through unexpanded.
        QTest::newRow("prolog, comment and document type")
            << QByteArray("<?xml version='1.0'?><!-- <svg width='1'> --><!DOCTYPE svg [ <!ENTITY "
                          "a '<b>'> ]>\n<svg\nheight='20'>&a;</svg>")
            << QByteArray("<svg width=\"200\" height=\"100\" viewBox=\"0 0 40 20\">&a;");
    }
    void resized_copy_keeps_the_drawing() {
        QFETCH(QByteArray, svg);
        QFETCH(QByteArray, root);
        // The last two numbers are the drawing's own width and height, which the rows without a
        // viewBox expect to find in the new one.
        const QByteArray copy = with_page_size(svg, 200, 100, DocumentSize{0, 0, 0, 0, 40, 20});
        QVERIFY2(copy.contains(root), copy.constData());
        // Everything outside the root's start tag stays as it is.
        const qsizetype tag_end = svg.indexOf('>', svg.lastIndexOf("<svg")) + 1;
        QVERIFY(copy.endsWith(svg.sliced(tag_end)));
        QVERIFY(copy.startsWith(svg.first(svg.lastIndexOf("<svg"))));
        // Text with no root element to resize is refused with a Failure, not returned as it came.
        QVERIFY_THROWS_EXCEPTION(Failure, with_page_size("no markup", 1, 1, {}));
    }

    // Each construct's outputs match Inkscape's render of it: the PNG by
    // pixel at the same size, the EPS (drawn by Ghostscript) on the whole.
    void outputs_match_inkscape_data() {
        QTest::addColumn<QString>("name");
        // Rows come from the folder, so a new fixture is picked up without a change here. It must
        // be 200 x 100 CSS pixels and hold a construct the screen names, or the checks below fail.
        for (const QString& name : QDir(undrawn_data).entryList({QStringLiteral("*.svg")}))
            QTest::newRow(qPrintable(name)) << name;
    }
    // Converts the fixture twice, first at scale 2 and then on a square canvas, and compares the
    // PNG and the EPS of each pass with one Inkscape render.
    void outputs_match_inkscape() {
        QFETCH(QString, name);
        if (find_inkscape_executable().isEmpty())
            QSKIP("Inkscape is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty())
            QSKIP("Ghostscript is not installed");
        QTemporaryDir dir;
        // Works on a copy, so that the folder holds nothing but this test's files when they are
        // counted at the end.
        QVERIFY(QFile::copy(undrawn_data + QLatin1Char('/') + name, dir.filePath(name)));
        for (const bool square : {false, true}) {
            ConversionWorker worker({dir.filePath(name)}, dir.filePath(QStringLiteral("out")),
                                    {QStringLiteral("canva"), QStringLiteral("dreamstime")}, 2,
                                    square);
            const test_support::RunResult run = test_support::run_to_end(worker);
            QVERIFY2(run.finished, qPrintable(run.error));
            // The note in the log must carry the screen's own name for the construct, which ties
            // the reason given to the user to the check that caused it.
            const QString construct = construct_librsvg_leaves_out(fixture(name));
            QVERIFY(run.lines.contains(QStringLiteral("NOTE: ") + name +
                                       QStringLiteral(": drawn by Inkscape (") + construct +
                                       QStringLiteral("): PNG, JPEG, EPS")));
            const QString base = QFileInfo(name).completeBaseName();
            const QImage png(dir.filePath(QStringLiteral("out/Canva/") + base + ".png"));
            // The size rule's size: 200 x 100 CSS px at scale 2, or the square.
            QCOMPARE(png.size(), square ? QSize(2000, 2000) : QSize(400, 200));
            QVERIFY(png.hasAlphaChannel());
            // The square canvas does not have the page's 2:1 shape, so its reference stays at 400
            // x 200 and drawing_difference is handed two images of different sizes.
            const QImage reference =
                inkscape_render(dir.filePath(name), square ? QSize(400, 200) : png.size(),
                                dir.filePath(QStringLiteral("inkscape.png")));
            const DrawingDifference png_difference = drawing_difference(png, reference);
            QVERIFY2(png_difference.share < 0.01,
                     qPrintable(QString::number(png_difference.share)));
            const QImage jpeg(dir.filePath(QStringLiteral("out/Dreamstime/") + base + ".jpg"));
            QCOMPARE(jpeg.size(), png.size());
            const QString eps = dir.filePath(QStringLiteral("out/Dreamstime/") + base + ".eps");
            // The page of the request, 0.75 pt a pixel.
            const std::optional<EpsBox> box = eps_bounding_box(eps);
            QVERIFY(box);
            // 400 x 200 pixels at 0.75 pt are 300 x 150 pt; the square's 2000 pixels are 1500 pt.
            QCOMPARE(box->right, square ? 1500.0 : 300.0);
            QCOMPARE(box->top, square ? 1500.0 : 150.0);
            const QImage eps_image = eps_render(eps, dir.filePath(QStringLiteral("eps.png")));
            // The EPS passes through a second renderer, Ghostscript, and is allowed a share of
            // 0.05 where the PNG has 0.01.
            const DrawingDifference eps_difference = drawing_difference(eps_image, reference, 64);
            QVERIFY2(eps_difference.share < 0.05,
                     qPrintable(QString::number(eps_difference.share)));
            // Both passes write the same names, so the first pass's files must go, or they could
            // pass for output of the second.
            QDir(dir.filePath(QStringLiteral("out"))).removeRecursively();
        }
        // Nothing is left beside the source.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
    }

    // The EPS fallback draws at the requested scale: W = width x scale pixels,
    // 0.75 pt each. The renderer fails every render here (a helper that crashes).
    void eps_fallback_honours_the_scale_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("scale");
        QTest::addColumn<double>("width_pt");
        QTest::addColumn<double>("height_pt");
        // 200 x 100 CSS pixels x 3 x 0.75 pt gives 450 x 225 pt.
        QTest::newRow("fixture, scale 3")
            << undrawn_data + QStringLiteral("/hatch.svg") << 3 << 450.0 << 225.0;
        // 3375 x 2250 pt at scale 5 means a drawing of 900 x 600 CSS pixels: 900 x 5 x 0.75 =
        // 3375.
        QTest::newRow("Inkscape's car, scale 5")
            << QStringLiteral("/usr/share/inkscape/examples/car.svgz") << 5 << 3375.0 << 2250.0;
    }
    void eps_fallback_honours_the_scale() {
        QFETCH(QString, source);
        QFETCH(int, scale);
        QFETCH(double, width_pt);
        QFETCH(double, height_pt);
        if (find_inkscape_executable().isEmpty())
            QSKIP("Inkscape is not installed");
        if (!QFile::exists(source))
            QSKIP("the example is not installed");
#if defined(__SANITIZE_ADDRESS__)
        // Rewriting Inkscape's EPS of the car takes minutes instrumented,
        // past the test's time limit; the fixture row takes the same path.
        if (source.endsWith(QLatin1String(".svgz")))
            QSKIP("the car at scale 5 is too slow for an AddressSanitizer build");
#endif
        QTemporaryDir dir;
        const QString svg = dir.filePath(QStringLiteral("art.svg"));
        // An svgz is gzipped and the copy is named art.svg, so it has to be unpacked. The paths
        // reach the shell as $0 and $1, not as part of the command, so they need no escaping.
        if (source.endsWith(QLatin1String(".svgz")))
            QCOMPARE(run_program(QStringLiteral("sh"),
                                 {QStringLiteral("-c"), QStringLiteral("zcat \"$0\" > \"$1\""),
                                  source, svg}),
                     0);
        else
            QVERIFY(QFile::copy(source, svg));
        ConversionWorker worker({svg}, dir.filePath(QStringLiteral("out")),
                                {QStringLiteral("shutterstock")}, scale, false);
        // Must be set before the run starts. With its renderer crashing, the worker can get an EPS
        // only by way of Inkscape.
        worker.set_render_helper(QStringLiteral(QUORVANE_CRASHING_RENDER));
        const test_support::RunResult run = test_support::run_to_end(worker);
        QVERIFY2(run.finished, qPrintable(run.error));
        const QString eps = dir.filePath(QStringLiteral("out/Shutterstock/art.eps"));
        // Shows that the fallback made the file; the box alone could not tell, as an EPS drawn the
        // usual way may have the same size.
        QVERIFY(run.lines.contains(QStringLiteral("Created EPS (via Inkscape fallback): ") + eps));
        const std::optional<EpsBox> box = eps_bounding_box(eps);
        QVERIFY(box);
        // With the lower left corner at 0, right and top are the page's width and height.
        QCOMPARE(box->left, 0.0);
        QCOMPARE(box->bottom, 0.0);
        QCOMPARE(box->right, width_pt);
        QCOMPARE(box->top, height_pt);
    }

    // Without Inkscape the output is what librsvg draws, and the log says
    // what is missing from it.
    void without_inkscape_the_missing_construct_is_told() {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("flowed-text.svg"));
        QVERIFY(QFile::copy(undrawn_data + QStringLiteral("/flowed-text.svg"), source));
        // A PATH made of this one empty folder hides an installed Inkscape from the search.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("empty")));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("empty"))));
        ConversionWorker worker({source}, dir.filePath(QStringLiteral("out")),
                                {QStringLiteral("canva"), QStringLiteral("dreamstime")}, 1, false);
        const test_support::RunResult run = test_support::run_to_end(worker);
        // Put back before the first check on the run, because a failed check returns from the
        // function at once and would leave later tests without their PATH.
        qputenv("PATH", path);
        QVERIFY2(run.finished, qPrintable(run.error));
        QVERIFY(run.lines.contains(
            QStringLiteral("WARNING: flowed-text.svg: its flowed text is missing from PNG, JPEG, "
                           "EPS: librsvg cannot draw it and Inkscape was not found")));
        // A NOTE line would claim that Inkscape drew the construct, against the warning just
        // checked.
        QVERIFY(!run.lines.filter(QStringLiteral("NOTE:")).size());
        const QImage png(dir.filePath(QStringLiteral("out/Canva/flowed-text.png")));
        // The picture still has its full size, 200 x 100 at scale 1: a construct that cannot be
        // drawn costs its own part and not the whole output.
        QCOMPARE(png.size(), QSize(200, 100));
    }
};

QTEST_GUILESS_MAIN(TestInkscapeDrawing)
#include "tst_inkscape_drawing.moc"
