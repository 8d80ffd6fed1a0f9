// Limits of the check and of the crop, each just inside and just outside:
// Adobe Stock's 45 MB on a real SVG, Dreamstime's RGB on real JPEGs, and
// the crop's edge tolerance and squeeze on measures a pixel either side.

#include "check/delivery_check.h"
#include "test_support.h"
#include "writers/crop_check.h"
#include "writers/svg_renderer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvane;

namespace {

QString platform_folder(const QTemporaryDir& dir, const QString& platform) {
    const QString folder = dir.filePath("Microstock_Ready/" + platform);
    QDir().mkpath(folder);
    return folder;
}

// The rule ids the check finds for file on platform.
QStringList rules_broken(const QTemporaryDir& dir, const QString& platform, const QString& file) {
    QStringList ids;
    for (const PreflightFinding& f : check_delivery(dir.path()).findings)
        if (f.platform == platform && f.file == file)
            ids.append(f.rule_id);
    return ids;
}

// A measure of a drawn page: the ink's edges in CSS px.
DrawingExtents drawn(double width, double height, double left, double top, double right,
                     double bottom) {
    DrawingExtents extents;
    extents.page_width = width;
    extents.page_height = height;
    extents.drawn = true;
    extents.ink_left = left;
    extents.ink_top = top;
    extents.ink_right = right;
    extents.ink_bottom = bottom;
    return extents;
}

} // namespace

class TestRuleLimits : public QObject {
    Q_OBJECT

  private slots:
    void adobe_svg_size_data();
    void adobe_svg_size();
    void dreamstime_jpeg_colour_data();
    void dreamstime_jpeg_colour();
    void crop_tolerances_data();
    void crop_tolerances();
};

void TestRuleLimits::adobe_svg_size_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("refused");
    QTest::newRow("44.9 MB") << qint64(44'900'000) << false;
    QTest::newRow("45.1 MB") << qint64(45'100'000) << true;
}

// A drawing padded with a comment to the size wanted.
void TestRuleLimits::adobe_svg_size() {
    QFETCH(qint64, bytes);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray head =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"100\" "
        "height=\"100\" viewBox=\"0 0 100 100\"><rect width=\"100\" "
        "height=\"100\"/><!--";
    const QByteArray tail = "--></svg>\n";
    QFile file(platform_folder(dir, "AdobeStock") + "/a.svg");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(head);
    file.write(QByteArray(bytes - head.size() - tail.size(), 'x'));
    file.write(tail);
    file.close();
    QCOMPARE(file.size(), bytes);
    QCOMPARE(rules_broken(dir, "AdobeStock", "a.svg").contains("adobestock.file_size"), refused);
}

void TestRuleLimits::dreamstime_jpeg_colour_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("refused");
    QTest::newRow("RGB") << int(QImage::Format_RGB32) << false;
    QTest::newRow("greyscale") << int(QImage::Format_Grayscale8) << true;
}

// 2000 x 1600 px: 3.2 MP, within Dreamstime's 3 to 70.
void TestRuleLimits::dreamstime_jpeg_colour() {
    QFETCH(int, format);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QImage image(2000, 1600, QImage::Format(format));
    image.fill(QColor(90, 90, 90));
    QVERIFY(image.save(platform_folder(dir, "Dreamstime") + "/a.jpg", "JPEG", 90));
    const QStringList broken = rules_broken(dir, "Dreamstime", "a.jpg");
    QCOMPARE(broken.contains("dreamstime.jpeg_rgb"), refused);
    QVERIFY2(!broken.contains("dreamstime.jpeg_size"), qPrintable(broken.join(", ")));
}

// The crop is refused when it cuts the drawing by more than the edge
// tolerance (2 px, or a hundredth of the page's longer side), or when the
// drawing's proportions differ from the source's by more than a fifth plus
// what the tolerance allows at each end.
void TestRuleLimits::crop_tolerances_data() {
    QTest::addColumn<DrawingExtents>("source");
    QTest::addColumn<DrawingExtents>("crop");
    QTest::addColumn<bool>("refused");
    const DrawingExtents square = drawn(100, 100, 0, 0, 100, 100);
    const DrawingExtents large = drawn(1000, 1000, 0, 0, 1000, 1000);
    QTest::newRow("small page, cut 1.9 px")
        << square << drawn(100, 100, -1.9, 0, 100, 100) << false;
    QTest::newRow("small page, cut 2.1 px") << square << drawn(100, 100, -2.1, 0, 100, 100) << true;
    QTest::newRow("large page, cut 9.5 px")
        << large << drawn(1000, 1000, 0, 0, 1000, 1009.5) << false;
    QTest::newRow("large page, cut 10.5 px")
        << large << drawn(1000, 1000, 0, 0, 1000, 1010.5) << true;
    // 1000 x 830: 1.205 : 1 against 1 : 1, where 0.2 + 20 / 830 = 0.224 is allowed.
    QTest::newRow("squeezed to 1.205 : 1") << large << drawn(1000, 830, 0, 0, 1000, 830) << false;
    // 1000 x 800: 1.25 : 1, where 0.2 + 20 / 800 = 0.225 is allowed.
    QTest::newRow("squeezed to 1.25 : 1") << large << drawn(1000, 800, 0, 0, 1000, 800) << true;
}

void TestRuleLimits::crop_tolerances() {
    QFETCH(DrawingExtents, source);
    QFETCH(DrawingExtents, crop);
    QFETCH(bool, refused);
    const QString problem = crop_problem(source, crop);
    QVERIFY2(problem.isEmpty() != refused, qPrintable(problem));
}

Q_DECLARE_METATYPE(DrawingExtents)

QTEST_GUILESS_MAIN(TestRuleLimits)
#include "tst_rule_limits.moc"
