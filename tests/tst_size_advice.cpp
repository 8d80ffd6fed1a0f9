// The size advice holds when followed: a delivery is made by the writers,
// checked, made again at each end of every range the advice names, and
// checked again; the settings named for a run of several platforms pass
// every size rule at once; the ink is measured to a stated precision.

#include "base/native_path.h"
#include "check/check_report.h"
#include "check/delivery_check.h"
#include "check/eps_interpreter.h"
#include "conversion/conversion_worker.h"
#include "conversion/platform_catalogue.h"
#include "conversion/svg_listing.h"
#include "test_support.h"
#include "writers/inkscape.h"
#include "writers/render_process.h"
#include "writers/svg_renderer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorvane;

namespace {

const QStringList size_rules{
    "shutterstock.artwork_size", "shutterstock.file_size", "canva.png_size",
    "canva.file_size",           "dreamstime.jpeg_size",   "vectorstock.preview_size"};

QString svg_text(int width, int height, const QString& body) {
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                          "viewBox=\"0 0 %1 %2\">%3</svg>\n")
        .arg(width)
        .arg(height)
        .arg(body);
}

// A drawing on a white page of its own: Ghostscript counts white as no mark.
const QString on_white = svg_text(2400, 1600,
                                  "<rect width=\"2400\" height=\"1600\" fill=\"#ffffff\"/>"
                                  "<circle cx=\"1200\" cy=\"800\" r=\"500\" fill=\"#c03030\"/>"
                                  "<rect x=\"300\" y=\"300\" width=\"400\" height=\"300\" "
                                  "fill=\"#3050c0\"/>");
// Red, blue and white stripes: the white third is no mark either.
const QString striped_flag =
    svg_text(640, 480,
             "<rect width=\"640\" height=\"160\" fill=\"#c6363c\"/>"
             "<rect y=\"160\" width=\"640\" height=\"160\" "
             "fill=\"#0c4076\"/>"
             "<rect y=\"320\" width=\"640\" height=\"160\" fill=\"#fff\"/>");
// Noise that hardly compresses: 14 MB of PNG at 4 MP.
const QString turbulence = svg_text(1000, 1000,
                                    "<filter id=\"t\" x=\"0\" y=\"0\" width=\"1\" height=\"1\">"
                                    "<feTurbulence type=\"fractalNoise\" baseFrequency=\"0.9\" "
                                    "numOctaves=\"3\"/></filter>"
                                    "<rect width=\"1000\" height=\"1000\" filter=\"url(#t)\"/>");
// A blur: rasterised in the EPS, which Shutterstock refuses at any size.
const QString blurred = svg_text(400, 400,
                                 "<filter id=\"b\"><feGaussianBlur stdDeviation=\"5\"/></filter>"
                                 "<rect x=\"50\" y=\"50\" width=\"300\" height=\"300\" "
                                 "fill=\"#208040\" filter=\"url(#b)\"/>");
const QString half_filled =
    svg_text(1000, 1000, "<rect width=\"500\" height=\"1000\" fill=\"#204080\"/>");
const QString speck =
    svg_text(1000, 1000, "<rect x=\"500\" y=\"500\" width=\"20\" height=\"20\"/>");

// Makes the delivery of sources for the platforms at a setting, afresh.
void convert(const QString& folder, const QStringList& sources, const QStringList& keys,
             const Setting& at) {
    const QString root = output_root_for(folder);
    QDir(root).removeRecursively();
    ConversionWorker worker(sources, root, keys, at.scale, at.square);
    worker.create_output_directories();
    for (const QString& source : sources)
        worker.process_file(source, file_name_of(source));
}

QStringList size_findings(const PreflightReport& report) {
    QStringList found;
    for (const PreflightFinding& f : report.findings) {
        if (size_rules.contains(f.rule_id))
            found.append(f.platform + '/' + f.file + ' ' + f.rule_id + ": " + f.measured);
    }
    return found;
}

int files_checked(const PreflightReport& report) {
    int files = 0;
    for (const PlatformSummary& s : report.platforms)
        files += s.files;
    return files;
}

// Every setting a "needs scale 4-9, or scale 2-3 with the square flag"
// advice names (whole: every one; else the ends of each range).
QList<Setting> advised(const QString& advice, bool whole) {
    QList<Setting> settings;
    if (!advice.startsWith(QLatin1String("needs scale")))
        return settings;
    static const QRegularExpression part(
        QStringLiteral("scale ((?:\\d+(?:-\\d+)?(?:, )?)+)( with the square flag)?"));
    const QString named = advice.section(QLatin1Char(';'), 0, 0);
    for (auto match = part.globalMatch(named); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        const bool square = !found.captured(2).isEmpty();
        for (const QString& range :
             found.captured(1).split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
            const int low = range.section('-', 0, 0).toInt();
            const int high = range.contains('-') ? range.section('-', 1, 1).toInt() : low;
            for (int s = low; s <= high; ++s) {
                if (whole || s == low || s == high)
                    settings.append({s, square});
            }
        }
    }
    return settings;
}

std::optional<Setting> made_at(const QString& advice) {
    static const QRegularExpression made(
        QStringLiteral("this file was made at scale (\\d+)( with the square flag)?"));
    const QRegularExpressionMatch found = made.match(advice);
    if (!found.hasMatch())
        return std::nullopt;
    return Setting{found.captured(1).toInt(), !found.captured(2).isEmpty()};
}

bool slow_build() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

} // namespace

Q_DECLARE_METATYPE(Setting)

class TestSizeAdvice : public QObject {
    Q_OBJECT

  private slots:
    void advice_holds_when_followed_data();
    void advice_holds_when_followed();
    void one_setting_for_a_run_of_several_platforms();
    void ink_edges_are_exact_data();
    void ink_edges_are_exact();
};

void TestSizeAdvice::advice_holds_when_followed_data() {
    QTest::addColumn<QString>("svg");
    QTest::addColumn<QString>("key");
    QTest::addColumn<Setting>("made");
    QTest::addColumn<QString>("advice"); // how the advice starts

    // The advice measured a render of the source, where white counts:
    // "needs scale 2-3, or scale 4-8 with the square flag", and the file
    // made at scale 2 was refused (3.15 MP), so was square 4 (2.19 MP).
    QTest::newRow("drawing on a white page, scale 2")
        << on_white << "shutterstock" << Setting{2, false} << "needs scale 3";
    QTest::newRow("drawing on a white page, square 4")
        << on_white << "shutterstock" << Setting{4, true} << "needs scale 3";
    // Was "needs scale 5-10 ...; this file was made at scale 5".
    QTest::newRow("white stripe, scale 5")
        << striped_flag << "shutterstock" << Setting{5, false} << "needs scale 6";
    // Was "scale 2-10", refused at 4 (56 MB), then "at most about 0.9x".
    QTest::newRow("noise over 50 MB, scale 4")
        << turbulence << "canva" << Setting{4, false} << "needs scale 2-3";
    QTest::newRow("noise under 4 MP, scale 1")
        << turbulence << "canva" << Setting{1, false} << "needs scale 2-3";
    // A file refused for what it holds gets no size advice.
    QTest::newRow("raster effects")
        << blurred << "shutterstock" << Setting{1, false}
        << "no setting passes: Shutterstock refuses this file at any size";
    // Inkscape draws the text on its path, and a raster with it: advised
    // "6-10" before, where no size passes.
    QTest::newRow("text on a path, scale 1")
        << QStringLiteral("/usr/share/inkscape/examples/text-on-path.svg") << "shutterstock"
        << Setting{1, false} << "no setting passes: Shutterstock refuses this file at any size";
}

void TestSizeAdvice::advice_holds_when_followed() {
    QFETCH(QString, svg);
    QFETCH(QString, key);
    QFETCH(Setting, made);
    QFETCH(QString, advice);
    if (key == QLatin1String("shutterstock") && find_ghostscript().isEmpty())
        QSKIP("Ghostscript is not installed");
    if (svg == turbulence && slow_build())
        QSKIP("rendering noise at 16 MP is too slow for an AddressSanitizer build");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("art.svg"));
    if (svg.startsWith('/')) {
        if (!QFile::exists(svg) || find_inkscape_executable().isEmpty())
            QSKIP("Inkscape or its examples are not installed");
        if (slow_build())
            QSKIP("Inkscape's drawing is too slow for an AddressSanitizer build");
        QVERIFY(QFile::copy(svg, source));
    } else {
        test_support::write_file(source, svg.toUtf8());
    }

    convert(dir.path(), {source}, {key}, made);
    const PreflightReport report = check_delivery(dir.path());
    const QStringList refused = size_findings(report);
    QVERIFY2(!refused.isEmpty(), "the file made at the setting under test is refused");
    QStringList advices;
    for (const PreflightFinding& f : report.findings) {
        if (size_rules.contains(f.rule_id) && !advices.contains(f.advice))
            advices.append(f.advice);
    }
    // One file, one advice for all its size rules.
    QCOMPARE(advices.size(), 1);
    const QString given = advices.first();
    QVERIFY2(given.startsWith(advice), qPrintable(given));
    // Never the setting it was made at.
    if (given.startsWith(QLatin1String("needs")))
        QCOMPARE(made_at(given), std::optional<Setting>(made));
    QVERIFY2(!advised(given, true).contains(made), qPrintable(given));

    for (const Setting& at : advised(given, false)) {
        convert(dir.path(), {source}, {key}, at);
        const PreflightReport again = check_delivery(dir.path());
        QCOMPARE(files_checked(again), 1);
        QVERIFY2(size_findings(again).isEmpty(),
                 qPrintable(at.text() + ": " + size_findings(again).join("; ")));
    }
}

// A run for several platforms: the report names the settings that pass every
// size rule of every platform, per source and for the folder; made at them,
// nothing is refused for its size. A source no setting helps is named.
void TestSizeAdvice::one_setting_for_a_run_of_several_platforms() {
    if (find_ghostscript().isEmpty())
        QSKIP("Ghostscript is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString half = dir.filePath(QStringLiteral("half.svg"));
    const QString wide = dir.filePath(QStringLiteral("wide.svg"));
    test_support::write_file(half, half_filled.toUtf8());
    test_support::write_file(wide, on_white.toUtf8());
    QStringList keys;
    for (const PlatformEntry& entry : platform_catalogue()) {
        // MiriCanvas has no size rule, and its crop needs Inkscape.
        if (QLatin1String(entry.platform_key) != QLatin1String("miricanvas"))
            keys.append(QString::fromLatin1(entry.platform_key));
    }
    convert(dir.path(), {half, wide}, keys, {1, false});
    PreflightReport report = check_delivery(dir.path());
    QVERIFY(!size_findings(report).isEmpty());
    QCOMPARE(report.run_settings.size(), 3); // half, wide, every file
    QCOMPARE(report.run_settings[0].source, QStringLiteral("half"));
    QCOMPARE(report.run_settings[1].source, QStringLiteral("wide"));
    const RunSetting folder = report.run_settings[2];
    QVERIFY(folder.source.isEmpty());
    QVERIFY2(!folder.passing.empty(), qPrintable(folder.text));
    QCOMPARE(folder.text, folder.passing.text());

    // The text report ends with them; the JSON carries them.
    const QString text = format_report_text(report, {false, 200});
    QVERIFY(text.contains("One setting for every platform checked (every size rule at once):\n"
                          "  half: " +
                          report.run_settings[0].text + "\n"));
    QVERIFY(text.contains("  every file: " + folder.text + "\n"));
    const QJsonObject json = QJsonDocument::fromJson(format_report_json(report)).object();
    const QJsonArray run_settings = json["run_settings"].toArray();
    QCOMPARE(run_settings.size(), 3);
    QVERIFY(run_settings[2].toObject()["source"].isNull());
    QCOMPARE(run_settings[2].toObject()["passing"].toArray().size(),
             folder.passing.settings().size());

    // Each end of each range, made for every platform: no size refusal.
    const QList<Setting> settings = folder.passing.settings();
    QList<Setting> ends;
    for (qsizetype i = 0; i < settings.size(); ++i) {
        const bool first = i == 0 || settings[i - 1].square != settings[i].square ||
                           settings[i - 1].scale + 1 != settings[i].scale;
        const bool last = i + 1 == settings.size() ||
                          settings[i + 1].square != settings[i].square ||
                          settings[i + 1].scale != settings[i].scale + 1;
        if (first || last)
            ends.append(settings[i]);
    }
    for (const Setting& at : std::as_const(ends)) {
        convert(dir.path(), {half, wide}, keys, at);
        const PreflightReport again = check_delivery(dir.path());
        QVERIFY2(size_findings(again).isEmpty(),
                 qPrintable(at.text() + ": " + size_findings(again).join("; ")));
        QCOMPARE(again.platforms.size(), keys.size());
        for (const PlatformSummary& platform : again.platforms)
            QVERIFY2(platform.files >= 2, qPrintable(platform.platform));
    }

    // A speck no setting makes large enough: the folder has no one setting,
    // and the report says which file and platform stand in the way.
    const QString small = dir.filePath(QStringLiteral("speck.svg"));
    test_support::write_file(small, speck.toUtf8());
    convert(dir.path(), {half, wide, small}, keys, {3, false});
    report = check_delivery(dir.path());
    QCOMPARE(report.run_settings.size(), 4);
    QVERIFY(report.run_settings.last().passing.empty());
    QVERIFY2(report.run_settings.last().text.startsWith("none: "),
             qPrintable(report.run_settings.last().text));
    QVERIFY2(report.run_settings.last().text.contains("speck none"),
             qPrintable(report.run_settings.last().text));
    QCOMPARE(report.run_settings[1].source, QStringLiteral("speck"));
    QVERIFY2(report.run_settings[1].text.contains(
                 "Shutterstock none (bounding box of the artwork 4 to 25 MP, 1 pt counted as 1 "
                 "px: no setting reaches it)"),
             qPrintable(report.run_settings[1].text));
}

// An edge is found to 1/6400 of the page's longer side, outwards, wherever
// it falls on the coarse grid: the same margin measures the same.
void TestSizeAdvice::ink_edges_are_exact_data() {
    QTest::addColumn<double>("side");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("right");
    QTest::addColumn<double>("bottom");
    QTest::newRow("icon, 2 px margins") << 24.0 << 2.0 << 2.0 << 22.0 << 22.0;
    QTest::newRow("icon, off the grid") << 24.0 << 2.013 << 1.987 << 21.9905 << 22.031;
    QTest::newRow("icon, ink beyond the page") << 24.0 << -1.3 << 3.7 << 25.11 << 20.5;
    QTest::newRow("large page") << 1120.0 << 11.2 << 11.25 << 1108.8 << 1108.77;
}

void TestSizeAdvice::ink_edges_are_exact() {
    QFETCH(double, side);
    QFETCH(double, left);
    QFETCH(double, top);
    QFETCH(double, right);
    QFETCH(double, bottom);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("ink.svg"));
    test_support::write_file(
        path, QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\">"
                             "<rect x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\"/></svg>")
                  .arg(side)
                  .arg(left, 0, 'f', 6)
                  .arg(top, 0, 'f', 6)
                  .arg(right - left, 0, 'f', 6)
                  .arg(bottom - top, 0, 'f', 6)
                  .toUtf8());
    const DrawingExtents extents = measure_drawing_extents(path, SizeRequest::from_job(1, false));
    QVERIFY(extents.drawn);
    const double precision = side / 6400;
    const auto near = [&](double measured, double exact, double outwards) {
        const double off = (measured - exact) * outwards;
        return off >= -1e-9 && off <= precision;
    };
    const QString seen = QStringLiteral("%1 %2 %3 %4")
                             .arg(extents.ink_left, 0, 'f', 6)
                             .arg(extents.ink_top, 0, 'f', 6)
                             .arg(extents.ink_right, 0, 'f', 6)
                             .arg(extents.ink_bottom, 0, 'f', 6);
    QVERIFY2(near(extents.ink_left, left, -1), qPrintable(seen));
    QVERIFY2(near(extents.ink_top, top, -1), qPrintable(seen));
    QVERIFY2(near(extents.ink_right, right, 1), qPrintable(seen));
    QVERIFY2(near(extents.ink_bottom, bottom, 1), qPrintable(seen));
}

QTEST_GUILESS_MAIN(TestSizeAdvice)
#include "tst_size_advice.moc"
