// MiriCanvas's trim rule on real deliveries: Inkscape's crop is judged as
// Inkscape draws it, the advice follows from how the file was made (a copy
// with or without Inkscape installed, or Inkscape's crop), and a drawing the
// renderer cannot measure is refused, not passed.

#include "base/native_path.h"
#include "check/delivery_check.h"
#include "conversion/conversion_worker.h"
#include "conversion/svg_listing.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvane;

namespace {

// Text on a path that reaches the page's edges: Inkscape draws it, librsvg
// does not, so librsvg sees wide margins around the rectangle of Inkscape's
// crop.
const QByteArray text_on_path =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\" "
    "viewBox=\"0 0 400 300\">"
    "<rect x=\"150\" y=\"120\" width=\"100\" height=\"60\" fill=\"#204080\"/>"
    "<path id=\"p\" d=\"M 20 60 L 380 60\" fill=\"none\"/>"
    "<text font-family=\"DejaVu Sans\" font-size=\"40\" fill=\"#802040\">"
    "<textPath href=\"#p\">wide text on a path</textPath></text></svg>\n";

// A rectangle in the middle of its page.
const QByteArray margins =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\" "
    "viewBox=\"0 0 400 300\"><rect x=\"150\" y=\"120\" width=\"100\" height=\"60\" "
    "fill=\"#204080\"/></svg>\n";

// The same with a transparent square far from it: Inkscape's crop keeps it.
const QByteArray transparent_corner =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\" "
    "viewBox=\"0 0 400 300\"><rect x=\"150\" y=\"120\" width=\"100\" height=\"60\" "
    "fill=\"#204080\"/><rect x=\"20\" y=\"20\" width=\"10\" height=\"10\" opacity=\"0\"/></svg>\n";

// A thousand-fold tree of uses, ten deep: past librsvg's limit of references.
QByteArray reference_tree() {
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                     "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" height=\"100\" "
                     "viewBox=\"0 0 100 100\"><rect x=\"40\" y=\"40\" width=\"20\" height=\"20\"/>"
                     "<defs><rect id=\"l0\" width=\"1\" height=\"1\"/>";
    for (int level = 1; level <= 10; ++level) {
        svg += "<g id=\"l" + QByteArray::number(level) + "\">";
        for (int i = 0; i < 10; ++i)
            svg += "<use xlink:href=\"#l" + QByteArray::number(level - 1) + "\"/>";
        svg += "</g>";
    }
    return svg + "</defs><use xlink:href=\"#l10\"/></svg>\n";
}

void convert_for_miricanvas(const QString& svg) {
    ConversionWorker worker({svg}, output_root_for(QFileInfo(svg).path()), {"miricanvas"}, 1,
                            false);
    worker.create_output_directories();
    worker.process_file(svg, file_name_of(svg));
}

QList<PreflightFinding> trim_findings(const QString& folder) {
    QList<PreflightFinding> found;
    for (const PreflightFinding& f : check_delivery(folder).findings)
        if (f.rule_id == QLatin1String("miricanvas.trimmed") ||
            f.rule_id == QLatin1String("adobestock.one_artboard"))
            found.append(f);
    return found;
}

bool has_inkscape() {
    return !QStandardPaths::findExecutable(QStringLiteral("inkscape")).isEmpty();
}

} // namespace

class TestMiricanvasCheck : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { saved_path_ = qgetenv("PATH"); }
    void cleanup() { qputenv("PATH", saved_path_); }

    void inkscape_crop_as_inkscape_draws_it_data();
    void inkscape_crop_as_inkscape_draws_it();
    void advice_follows_how_the_file_was_made_data();
    void advice_follows_how_the_file_was_made();
    void unmeasured_drawing_is_a_finding();

  private:
    QByteArray saved_path_;
};

void TestMiricanvasCheck::inkscape_crop_as_inkscape_draws_it_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::newRow("text on a path") << text_on_path;
    // Inkscape's own about screen, whose crop librsvg draws with margins of
    // 2.0/9.4/0.0/8.5 px.
    QFile about(QStringLiteral("/usr/share/inkscape/screens/about.svg"));
    if (about.open(QIODevice::ReadOnly))
        QTest::newRow("Inkscape's about screen") << about.readAll();
}

void TestMiricanvasCheck::inkscape_crop_as_inkscape_draws_it() {
    QFETCH(QByteArray, source);
    if (!has_inkscape())
        QSKIP("Inkscape is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString svg = dir.filePath("art.svg");
    test_support::write_file(svg, source);
    convert_for_miricanvas(svg);
    const QString crop = dir.filePath("Microstock_Ready/MiriCanvas/art.svg");
    QVERIFY(test_support::read_file(crop) != source); // Inkscape's crop, not a copy
    const QList<PreflightFinding> found = trim_findings(dir.path());
    QVERIFY2(found.isEmpty(), qPrintable(found.value(0).measured));
}

void TestMiricanvasCheck::advice_follows_how_the_file_was_made_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<bool>("inkscape");  // whether Inkscape is found
    QTest::addColumn<bool>("converted"); // made by a conversion, else a copy of the source
    QTest::addColumn<QString>("measured_end");
    QTest::addColumn<QString>("advice_start");
    // What the program delivers when Inkscape's crop was refused or failed.
    QTest::newRow("copy, Inkscape installed")
        << margins << true << false << "page"
        << "Inkscape's crop was refused (it cut or squeezed the drawing; the conversion log says "
           "which) or failed, so the program delivered a copy of the source, and converting again "
           "gives the same file: fit the page";
    QTest::newRow("copy, no Inkscape")
        << margins << false << true << "page"
        << "Inkscape is not installed, so the program delivered a copy of the source: install "
           "Inkscape and convert again";
    QTest::newRow("Inkscape's crop keeps an invisible shape")
        << transparent_corner << true << true << "as Inkscape draws it (it made the crop)"
        << "Inkscape's crop keeps a margin of up to 130.0 px at the left, top: something in the "
           "source lies there that shows nothing";
}

void TestMiricanvasCheck::advice_follows_how_the_file_was_made() {
    QFETCH(QByteArray, source);
    QFETCH(bool, inkscape);
    QFETCH(bool, converted);
    QFETCH(QString, measured_end);
    QFETCH(QString, advice_start);
    if (inkscape && !has_inkscape())
        QSKIP("Inkscape is not installed");
    QTemporaryDir dir, bin;
    QVERIFY(dir.isValid() && bin.isValid());
    if (!inkscape)
        qputenv("PATH", QFile::encodeName(bin.path()));
    const QString svg = dir.filePath("art.svg");
    test_support::write_file(svg, source);
    if (converted) {
        convert_for_miricanvas(svg);
    } else {
        QVERIFY(QDir().mkpath(dir.filePath("Microstock_Ready/MiriCanvas")));
        QVERIFY(QFile::copy(svg, dir.filePath("Microstock_Ready/MiriCanvas/art.svg")));
    }
    const QList<PreflightFinding> found = trim_findings(dir.path());
    QCOMPARE(found.size(), 1);
    QVERIFY2(found[0].measured.endsWith(measured_end), qPrintable(found[0].measured));
    QVERIFY2(found[0].advice.startsWith(advice_start), qPrintable(found[0].advice));
    QCOMPARE(found[0].advice.contains("install Inkscape"), !inkscape);
}

// librsvg refuses the tree of references: both rules that measure the
// drawing say so, MiriCanvas's as a refusal.
void TestMiricanvasCheck::unmeasured_drawing_is_a_finding() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char* platform : {"MiriCanvas", "AdobeStock"}) {
        const QString folder = dir.filePath(QStringLiteral("Microstock_Ready/") + platform);
        QVERIFY(QDir().mkpath(folder));
        test_support::write_file(folder + "/tree.svg", reference_tree());
    }
    const QList<PreflightFinding> found = trim_findings(dir.path());
    QCOMPARE(found.size(), 2);
    for (const PreflightFinding& f : found) {
        QVERIFY2(f.measured.startsWith("not measured: the renderer fails on it: "),
                 qPrintable(f.measured));
        QCOMPARE(f.verdict,
                 f.platform == QLatin1String("MiriCanvas") ? Verdict::refuse : Verdict::warn);
    }
}

QTEST_MAIN(TestMiricanvasCheck)
#include "tst_miricanvas_check.moc"
