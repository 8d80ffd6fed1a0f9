/*
 * Runs the quorvane writers on small documents and measures what they leave behind: sizes, pixels,
 * page boxes and, for bad input or unwritable targets, the failure text. Data goes from a test's
 * SVG text through write_svg into a temporary folder, through a PNG or EPS writer or the
 * PNG-to-JPEG converter, and back in through read_image, png_header or read_file. The _data slots
 * supply inputs and expected values as rows. The folder is the only state the tests keep, and init
 * replaces it before each row, so tests don't depend on their order.
 */
#include "test_support.h"

#include "base/failure.h"
#include "writers/jpeg_on_white.h"
#include "writers/svg_renderer.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <png.h>

#include <atomic>
#include <cstdlib>
#include <functional>

using quorvane::Failure;
using quorvane::SizeRequest;

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name ending in
// _data, which supplies its rows. Helpers therefore stand in the plain private section, where they
// are not taken for tests.
class TestRenderer : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this before every test and, in a data-driven one, before every row. File names
    // such as out.png can thus be reused without one row finding the output of the row before.
    void init();

    void sizes_outputs_data();
    void sizes_outputs();
    void places_pixels_data();
    void places_pixels();
    void resolves_references_against_the_document_folder();

    void composites_on_white_data();
    void composites_on_white();
    void converts_rendered_transparency_to_white();
    void reads_every_png_layout_data();
    void reads_every_png_layout();
    void converts_a_10000_px_square();

    void eps_box_is_the_requested_page_data();
    void eps_box_is_the_requested_page();
    void eps_renders_back_like_the_png_data();
    void eps_renders_back_like_the_png();

    void fails_with_the_facility_text_data();
    void fails_with_the_facility_text();
    void refuses_oversize_requests_data();
    void refuses_oversize_requests();
    void eps_pages_beyond_the_raster_limit();
    void stops_inside_the_encodings();
    void does_not_write_through_symlinks();
    void reports_write_errors();
    void reports_a_truncated_png();

  private:
    // Every call uses the one name drawing.svg and returns its full path. A second call in the
    // same test replaces the first document, so finish with one before writing the next.
    QString write_svg(const QByteArray& document);
    QString path(const QString& name) const { return dir_->filePath(name); }

    // Owns the folder of the current row. QTemporaryDir deletes the folder with its contents when
    // destroyed, so the files live until init replaces the pointer or the test object goes.
    std::unique_ptr<QTemporaryDir> dir_;
};

namespace {

// Puts the attributes into the root tag and the content below it, both verbatim, so callers must
// pass well-formed XML. Empty attributes give a root with neither size nor viewBox, the case in
// which the ink decides the size.
QByteArray svg(const QByteArray& attributes, const QByteArray& content = {}) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + attributes + ">" + content + "</svg>\n";
}

QImage read_image(const QString& path) {
    QImageReader reader(path);
    // Zero lifts Qt's cap on the memory of one decoded image, so a large output is not refused by
    // the test's own reader.
    reader.setAllocationLimit(0);
    QImage image = reader.read();
    // A failed read only warns. The null image goes on to the caller, where the size or pixel
    // check then fails.
    if (image.isNull())
        qWarning("cannot read %s: %s", qPrintable(path), qPrintable(reader.errorString()));
    // ARGB32 holds straight, not premultiplied, colour, so an expected value such as 0x80408000
    // can be compared channel by channel.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The IHDR fields of a PNG file: width, height, bit depth, colour type.
struct PngHeader {
    // All zeros stand for a file that is no PNG; no real header has width 0, so a size check fails
    // on it.
    int width = 0, height = 0, bit_depth = 0, colour_type = 0;
};

// Reads the header straight from the bytes, so the depth and colour type are those in the file and
// not what an image reader converted them to.
PngHeader png_header(const QString& path) {
    const QByteArray bytes = test_support::read_file(path).left(33);
    // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4),
    // so 33 bytes hold everything read below.
    if (bytes.size() < 33 || !bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return {};
    // PNG stores integers with the high byte first: 00 00 07 d0 is 7 * 256 + 208 = 2000. Reading
    // through unsigned char keeps bytes above 0x7f from turning negative.
    const auto u32 = [&](int at) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
        return int(p[0]) << 24 | int(p[1]) << 16 | int(p[2]) << 8 | int(p[3]);
    };
    // The IHDR data starts at 16, after signature, length and type: width at 16, height at 20,
    // then one byte each for depth and colour type.
    return {u32(16), u32(20), int(static_cast<unsigned char>(bytes[24])),
            int(static_cast<unsigned char>(bytes[25]))};
}

// The image flattened on white, as a JPEG or Ghostscript shows it.
QImage on_white(const QImage& image) {
    // RGB32 has no alpha, so the result can be compared directly with a picture read back from
    // Ghostscript.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const auto a = std::uint8_t(qAlpha(p));
            flat.setPixel(x, y,
                          qRgb(quorvane::composite_on_white(std::uint8_t(qRed(p)), a),
                               quorvane::composite_on_white(std::uint8_t(qGreen(p)), a),
                               quorvane::composite_on_white(std::uint8_t(qBlue(p)), a)));
        }
    return flat;
}

// Mean absolute channel difference of two same-sized pictures, compared at
// side x side so that antialiasing differences at edges can average out.
double mean_difference(const QImage& a, const QImage& b, int side) {
    // Both pictures are squeezed to the square whatever their proportions, so differing sizes
    // would go unnoticed here; the caller compares sizes first. A side equal to the picture's own
    // leaves its pixels as they are, which the noise row needs.
    const QSize small(side, side);
    const QImage sa = a.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage sb = b.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double total = 0;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) {
            const QRgb p = sa.pixel(x, y), q = sb.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                     std::abs(qBlue(p) - qBlue(q));
        }
    // Averages over three channels and all pixels, on the scale 0 to 255. One channel off by 6
    // everywhere gives 6 / 3 = 2.0.
    return total / (3.0 * small.width() * small.height());
}

// Each channel must be within the tolerance by itself; alpha is not compared. It serves the JPEG
// checks, where lossy coding shifts values slightly.
bool near(QRgb actual, QRgb expected, int tolerance) {
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

// Eight hex digits, alpha first and padded with zeros, so transparent black prints as #00000000
// and not as #0.
QString describe(QRgb p) {
    return QStringLiteral("#%1").arg(p, 8, 16, QLatin1Char('0'));
}

// Calls a writer and returns the Failure text, or a note that none came.
QString failure_text(const std::function<void()>& call) {
    try {
        // Only Failure is turned into text. An exception of a type not derived from it leaves this
        // function and is not mistaken for an expected failure.
        call();
    } catch (const Failure& failure) {
        return failure.text();
    }
    // eps_pages_beyond_the_raster_limit compares with this exact text, so change it there as well.
    return QStringLiteral("(no failure)");
}

// A pixel and the ARGB it must have.
struct PixelCheck {
    // Counted in output pixels from the top left corner, not in SVG units: with a viewBox 200 wide
    // in a 2000 px square, unit 50 is column 500.
    int x, y;
    QRgb argb;
};
using PixelChecks = QList<PixelCheck>;

// One row of samples in a PNG's own layout: the left half repeats `left`, the
// right half `right` (one entry per channel).
QByteArray png_row(int width, int bit_depth, const QList<int>& left, const QList<int>& right) {
    // Samples are collected one per channel first and packed afterwards, so the packing need not
    // know the colour type. With an odd width the middle pixel belongs to the right half.
    QList<int> samples;
    for (int x = 0; x < width; ++x)
        samples += x < width / 2 ? left : right;
    QByteArray row;
    if (bit_depth == 16) {
        // PNG wants 16-bit samples with the high byte first, whatever the machine's own order.
        for (int s : samples)
            row += char(s >> 8), row += char(s & 0xff);
    } else if (bit_depth == 8) {
        for (int s : samples)
            row += char(s);
    } else {
        // Packs samples smaller than a byte, the leftmost pixel in the highest bits. Sixteen 4-bit
        // samples of 0 and sixteen of 1 become eight bytes 0x00 and eight bytes 0x11. The test for
        // exactly 8 bits relies on depths of 1, 2 or 4.
        unsigned acc = 0;
        int bits = 0;
        for (int s : samples) {
            acc = acc << bit_depth | unsigned(s);
            bits += bit_depth;
            if (bits == 8)
                row += char(acc), acc = 0, bits = 0;
        }
        // A row that ends within a byte is shifted up so its pixels stay in the high bits, as PNG
        // requires. Three 1-bit samples 101 become 0xa0.
        if (bits > 0)
            row += char(acc << (8 - bits));
    }
    return row;
}

// Writes a PNG of the given layout with libpng (Qt writes neither 16-bit
// grey nor interlaced files). Palette entries are RGBA.
void write_png(const QString& path, int width, int height, int colour_type, int bit_depth,
               bool interlaced, const QByteArray& row, const QList<QRgb>& palette = {}) {
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    // In a helper QVERIFY returns from the helper only. The test is marked as failed, but its own
    // code runs on.
    QVERIFY(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bit_depth, colour_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PLTE holds only red, green and blue, so the alphas go into a tRNS chunk with the same index
    // order. Both must be set before png_write_info, which writes them out.
    if (!palette.isEmpty()) {
        QList<png_color> colours;
        QByteArray alphas;
        for (QRgb c : palette) {
            colours.append(png_color{png_byte(qRed(c)), png_byte(qGreen(c)), png_byte(qBlue(c))});
            alphas += char(qAlpha(c));
        }
        png_set_PLTE(png, info, colours.data(), int(colours.size()));
        png_set_tRNS(png, info, reinterpret_cast<png_const_bytep>(alphas.constData()),
                     int(alphas.size()), nullptr);
    }
    png_write_info(png, info);
    // libpng takes pointers to writable rows, so they must not point into the caller's constant
    // data.
    QByteArray copy = row;
    // Every row pointer refers to the same buffer, which makes all lines of the picture alike.
    // libpng copies a row before filtering it, so the shared buffer stays intact.
    std::vector<png_bytep> rows(size_t(height), reinterpret_cast<png_bytep>(copy.data()));
    // Also makes the seven Adam7 passes over the rows when the file is interlaced, so one call
    // serves both layouts.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what stdio still holds. The converter opens the file by name right
    // afterwards and would otherwise find it short.
    std::fclose(file);
}

} // namespace

// Lets a data column and QFETCH carry the list of checks. The macro must stand at global scope,
// after the type.
Q_DECLARE_METATYPE(PixelChecks)

void TestRenderer::init() {
    // The assignment also destroys the previous row's folder.
    dir_ = std::make_unique<QTemporaryDir>();
    // When init fails, Qt Test skips the test itself, so nothing runs with an unusable folder.
    QVERIFY(dir_->isValid());
}

QString TestRenderer::write_svg(const QByteArray& document) {
    const QString svg_path = path(QStringLiteral("drawing.svg"));
    test_support::write_file(svg_path, document);
    return svg_path;
}

// ---- Size rule and pixels -------------------------------------------------

void TestRenderer::sizes_outputs_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("square");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // Off the origin on purpose: the ink measures 30x40 at (10, 20), so a size counted from 0
    // would come out as 40x60.
    const QByteArray rect = "<rect x=\"10\" y=\"20\" width=\"30\" height=\"40\"/>";
    // A speck of ink: a document that draws nothing is not rendered at all.
    const QByteArray dot = "<rect x=\"6\" y=\"6\" width=\"1\" height=\"1\"/>";
    // The last two columns are the expected width and height in pixels, scale included.
    QTest::newRow("px") << svg("width=\"120\" height=\"80\"", dot) << 1 << false << 120 << 80;
    // At 96 px an inch, 52.9167 mm is 200.0001 px and 26.4583 mm is 99.9999 px. Plain rounding up
    // would make 201 of the first.
    QTest::newRow("mm without float noise")
        << svg("width=\"52.9167mm\" height=\"26.4583mm\"", dot) << 1 << false << 200 << 100;
    // A point is 1/72 inch, so 30 pt is 30 * 96 / 72 = 40 px.
    QTest::newRow("in and pt") << svg("width=\"1in\" height=\"30pt\"", dot) << 1 << false << 96
                               << 40;
    // 10.2 becomes 11, not 10: a partly covered pixel counts as a whole one, apart from the tiny
    // excess in the row above.
    QTest::newRow("fractions round up")
        << svg("width=\"10.2\" height=\"10.5\"", dot) << 1 << false << 11 << 11;
    QTest::newRow("percent takes the viewBox")
        << svg("width=\"100%\" height=\"100%\" viewBox=\"0 0 30 20\"", dot) << 1 << false << 30
        << 20;
    // Only the viewBox's extent counts, not its origin at (5, 5).
    QTest::newRow("missing takes the viewBox")
        << svg("viewBox=\"5 5 64 48\"", dot) << 1 << false << 64 << 48;
    // The missing height follows the viewBox: 200 * 10 / 40 = 50.
    QTest::newRow("width alone, viewBox proportions")
        << svg("width=\"200\" viewBox=\"0 0 40 10\"", dot) << 1 << false << 200 << 50;
    // 25.4 mm is one inch, 96 px, and the width follows as 96 * 20 / 10 = 192.
    QTest::newRow("height alone in mm, viewBox proportions")
        << svg("height=\"25.4mm\" viewBox=\"0 0 20 10\"", dot) << 1 << false << 192 << 96;
    QTest::newRow("nothing but ink") << svg("", rect) << 1 << false << 30 << 40;
    QTest::newRow("ink at scale 2") << svg("", rect) << 2 << false << 60 << 80;
    // The float excess grows with the scale, to 600.0004 here, and still must not add a pixel.
    QTest::newRow("scale 3") << svg("width=\"52.9167mm\" height=\"10\"", dot) << 3 << false << 600
                             << 30;
    // A square request has a side of 1000 px times the scale, whatever size the document states.
    QTest::newRow("square ignores the own size")
        << svg("width=\"52.9167mm\" height=\"10\"", dot) << 1 << true << 1000 << 1000;
    QTest::newRow("square at scale 2") << svg("", rect) << 2 << true << 2000 << 2000;
}

void TestRenderer::sizes_outputs() {
    QFETCH(QByteArray, document);
    QFETCH(int, scale);
    QFETCH(bool, square);
    QFETCH(int, width);
    QFETCH(int, height);
    const QString svg_path = write_svg(document);
    const SizeRequest request{square, scale};

    // The size is asked for without rendering, then the rendered file must have the same one, so
    // an announced size and the output cannot drift apart.
    const quorvane::PixelSize size = quorvane::output_pixel_size(svg_path, request);
    QCOMPARE(size.width, width);
    QCOMPARE(size.height, height);

    const QString png = path(QStringLiteral("out.png"));
    quorvane::render_svg_to_png(svg_path, png, request);
    const PngHeader header = png_header(png);
    QCOMPARE(header.width, width);
    QCOMPARE(header.height, height);
    // Pixel depth and layout do not depend on the drawing: the output is 8-bit RGBA even for these
    // opaque specks.
    QCOMPARE(header.bit_depth, 8);
    QCOMPARE(header.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
}

void TestRenderer::places_pixels_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("square");
    QTest::addColumn<PixelChecks>("checks");

    // Transparent pixels must be zero in all channels, not merely have alpha 0, since the
    // comparison is exact.
    const QRgb red = 0xffff0000, clear = 0x00000000;
    // Wide viewBox filled red: fitted into the square it spans rows 500..1499.
    QTest::newRow("square centres a wide drawing")
        << svg("viewBox=\"0 0 200 100\"", "<rect width=\"200\" height=\"100\" fill=\"#ff0000\"/>")
        << 2 << true
        << PixelChecks{{1000, 250, clear}, {1000, 499, clear},  {1000, 500, red},   {0, 1000, red},
                       {1999, 1499, red},  {1000, 1500, clear}, {1000, 1999, clear}};
    // No size and no viewBox: the ink box 30x40 is fitted, 750 wide, from 125.
    QTest::newRow("square centres the ink box")
        << svg("", "<rect x=\"10\" y=\"20\" width=\"30\" height=\"40\" fill=\"#ff0000\"/>") << 1
        << true
        << PixelChecks{{124, 500, clear},
                       {125, 500, red},
                       {874, 0, red},
                       {874, 999, red},
                       {875, 500, clear}};
    // Ink above the page would show in the padding, cut at the square's
    // edge: the square holds the page only, wherever it is aligned.
    const char* off_page = "<rect y=\"-50\" width=\"200\" height=\"40\" fill=\"#ff0000\"/>"
                           "<rect y=\"-10\" width=\"200\" height=\"20\" fill=\"#ff0000\"/>";
    // Ten pixels a unit, and the page starts at row 500. The first bar would land on rows 0 to 399
    // and the second on 400 to 599, so rows 100 and 450 would be red without the clip, while 500
    // and 590 are on the page.
    QTest::newRow("square holds the page, not what lies off it")
        << svg("viewBox=\"0 0 200 100\"", off_page) << 2 << true
        << PixelChecks{{1000, 100, clear}, {1000, 450, clear}, {1000, 499, clear},
                       {1000, 500, red},   {1000, 590, red},   {1000, 800, clear}};
    // YMax moves the page down to rows 1000 to 1999. The second bar would cover 900 to 1099, and
    // only its part from row 1000 may show.
    QTest::newRow("square holds the page where preserveAspectRatio puts it")
        << svg("viewBox=\"0 0 200 100\" preserveAspectRatio=\"xMidYMax meet\"", off_page) << 2
        << true << PixelChecks{{1000, 900, clear}, {1000, 999, clear}, {1000, 1000, red}};
    // The drawing is stretched by 5 across and by 10 down, so the first and the last row are
    // filled and no padding is left.
    QTest::newRow("square honours preserveAspectRatio none")
        << svg("viewBox=\"0 0 200 100\" preserveAspectRatio=\"none\"",
               "<rect width=\"200\" height=\"100\" fill=\"#ff0000\"/>")
        << 1 << true << PixelChecks{{500, 0, red}, {500, 999, red}};
    // 100x50 at scale 3 is 300x150, so column 149 is the last red one and column 150 the first
    // clear one.
    QTest::newRow("scaled keeps the transparent half")
        << test_support::simple_svg(100, 50) << 3 << false
        << PixelChecks{{0, 0, red}, {149, 149, red}, {150, 0, clear}, {299, 149, clear}};
    // Straight colour back from cairo's premultiplied 50% alpha, rounded
    // (truncation would give 0x3f and 0x7f).
    QTest::newRow("translucent fill is un-premultiplied")
        << svg("width=\"10\" height=\"10\"",
               "<rect width=\"10\" height=\"10\" fill=\"#408000\" fill-opacity=\"0.5\"/>")
        << 1 << false << PixelChecks{{5, 5, 0x80408000}};
}

void TestRenderer::places_pixels() {
    QFETCH(QByteArray, document);
    QFETCH(int, scale);
    QFETCH(bool, square);
    QFETCH(PixelChecks, checks);
    const QString png = path(QStringLiteral("out.png"));
    quorvane::render_svg_to_png(write_svg(document), png, SizeRequest{square, scale});
    const QImage image = read_image(png);
    // No tolerance is given: PNG is lossless, and the rows put their edges on whole pixels, such
    // as (1000 - 750) / 2 = 125.
    for (const PixelCheck& check : checks) {
        const QRgb actual = image.pixel(check.x, check.y);
        QVERIFY2(actual == check.argb,
                 qPrintable(QStringLiteral("(%1,%2) is %3, expected %4")
                                .arg(check.x)
                                .arg(check.y)
                                .arg(describe(actual), describe(check.argb))));
    }
}

void TestRenderer::resolves_references_against_the_document_folder() {
    QImage blue(4, 4, QImage::Format_RGB32);
    blue.fill(qRgb(0, 0, 255));
    // The picture must exist before the render and lie beside drawing.svg. The test does not
    // change its working directory, so the bare name pic.png has to be resolved from the SVG's own
    // folder.
    QVERIFY(blue.save(path(QStringLiteral("pic.png"))));
    const QString svg_path = write_svg(
        svg("width=\"4\" height=\"4\"", "<image href=\"pic.png\" width=\"4\" height=\"4\"/>"));
    const QString png = path(QStringLiteral("out.png"));
    quorvane::render_svg_to_png(svg_path, png, SizeRequest{false, 1});
    // Compared as text so that a failure prints both colours in hex. A picture that was not found
    // would not leave opaque blue here.
    QCOMPARE(describe(read_image(png).pixel(2, 2)), describe(0xff0000ff));
}

// ---- JPEG -----------------------------------------------------------------

void TestRenderer::composites_on_white_data() {
    // The expected value is colour * alpha / 255 + (255 - alpha), rounded to the nearest whole
    // number.
    QTest::addColumn<int>("colour");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<int>("expected");
    QTest::newRow("black at half") << 0 << 128 << 127;
    QTest::newRow("transparent") << 0 << 0 << 255;
    QTest::newRow("opaque") << 200 << 255 << 200;
    // 77 + 178 gives 255 exactly. A loss of one in the rounding would turn white drawings slightly
    // grey.
    QTest::newRow("white stays white") << 255 << 77 << 255;
    QTest::newRow("mixes") << 100 << 51 << 224;        // 20 + 204
    QTest::newRow("rounds down") << 100 << 100 << 194; // 194.22
    QTest::newRow("rounds up") << 10 << 100 << 159;    // 158.92
}

void TestRenderer::composites_on_white() {
    QFETCH(int, colour);
    QFETCH(int, alpha);
    QFETCH(int, expected);
    // The casts give both sides one type and make a failure print numbers, not characters.
    QCOMPARE(int(quorvane::composite_on_white(std::uint8_t(colour), std::uint8_t(alpha))),
             expected);
}

void TestRenderer::converts_rendered_transparency_to_white() {
    // Left: nothing; right: black at alpha 128.
    const QString svg_path = write_svg(
        svg("width=\"64\" height=\"32\"",
            "<rect x=\"32\" width=\"32\" height=\"32\" fill=\"#000\" fill-opacity=\"0.502\"/>"));
    const QString png = path(QStringLiteral("tmp.png"));
    const QString jpeg = path(QStringLiteral("out.jpg"));
    // An opacity of 0.502 is 128.01 of 255, hence alpha 128. The next check confirms it in the
    // PNG, so that a wrong grey in the JPEG can be laid on the conversion.
    quorvane::render_svg_to_temporary_png(svg_path, png, SizeRequest{false, 1});
    QCOMPARE(qAlpha(read_image(png).pixel(40, 10)), 128);
    quorvane::convert_png_to_jpeg_on_white(png, jpeg, 95);

    const QImage image = read_image(jpeg);
    QCOMPARE(image.size(), QSize(64, 32));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 24; ++x) // clear of the 8x8 blocks at the edge
            QVERIFY2(near(image.pixel(x, y), qRgb(255, 255, 255), 1),
                     qPrintable(describe(image.pixel(x, y))));
    // Black at alpha 128 leaves 255 - 128 = 127 of the white. The point is the centre of the right
    // half, away from the edge at column 32.
    QVERIFY2(near(image.pixel(48, 16), qRgb(127, 127, 127), 2),
             qPrintable(describe(image.pixel(48, 16))));
}

// left and right hold one pixel's samples in the file's own depth, or a palette index; left_rgb
// and right_rgb are the colours after flattening on white.
void TestRenderer::reads_every_png_layout_data() {
    QTest::addColumn<int>("colour_type");
    QTest::addColumn<int>("bit_depth");
    QTest::addColumn<bool>("interlaced");
    QTest::addColumn<QList<int>>("left");
    QTest::addColumn<QList<int>>("right");
    QTest::addColumn<QList<QRgb>>("palette");
    QTest::addColumn<QRgb>("left_rgb");
    QTest::addColumn<QRgb>("right_rgb");

    QTest::newRow("grey 8") << PNG_COLOR_TYPE_GRAY << 8 << false << QList<int>{0x40}
                            << QList<int>{0xff} << QList<QRgb>{} << qRgb(64, 64, 64)
                            << qRgb(255, 255, 255);
    // A 1-bit sample of 1 must be stretched to 255, not taken as the value 1.
    QTest::newRow("grey 1") << PNG_COLOR_TYPE_GRAY << 1 << false << QList<int>{0} << QList<int>{1}
                            << QList<QRgb>{} << qRgb(0, 0, 0) << qRgb(255, 255, 255);
    // 0x8080 is 128 * 257, so it reduces to 128 in 8 bits; black at that alpha becomes 127.
    QTest::newRow("grey alpha 16") << PNG_COLOR_TYPE_GRAY_ALPHA << 16 << false
                                   << QList<int>{0, 0x8080} << QList<int>{0xffff, 0xffff}
                                   << QList<QRgb>{} << qRgb(127, 127, 127) << qRgb(255, 255, 255);
    QTest::newRow("rgb 16") << PNG_COLOR_TYPE_RGB << 16 << false << QList<int>{0xffff, 0, 0}
                            << QList<int>{0, 0x8080, 0} << QList<QRgb>{} << qRgb(255, 0, 0)
                            << qRgb(0, 128, 0);
    // Entry 1 is blue with alpha 0. It must come out white; a reader that ignored the transparency
    // chunk would show blue.
    QTest::newRow("palette with transparency")
        << PNG_COLOR_TYPE_PALETTE << 4 << false << QList<int>{0} << QList<int>{1}
        << QList<QRgb>{qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 0)} << qRgb(255, 0, 0)
        << qRgb(255, 255, 255);
    QTest::newRow("rgba 8 interlaced")
        << PNG_COLOR_TYPE_RGB_ALPHA << 8 << true << QList<int>{0, 0, 255, 255}
        << QList<int>{0, 0, 0, 128} << QList<QRgb>{} << qRgb(0, 0, 255) << qRgb(127, 127, 127);
}

void TestRenderer::reads_every_png_layout() {
    QFETCH(int, colour_type);
    QFETCH(int, bit_depth);
    QFETCH(bool, interlaced);
    QFETCH(QList<int>, left);
    QFETCH(QList<int>, right);
    QFETCH(QList<QRgb>, palette);
    QFETCH(QRgb, left_rgb);
    QFETCH(QRgb, right_rgb);
    // Each half a whole 16x16 JPEG block, so its centre keeps its colour.
    const int width = 32, height = 16;
    const QString png = path(QStringLiteral("in.png"));
    const QString jpeg = path(QStringLiteral("out.jpg"));
    // One row is enough, since write_png repeats it for the whole height.
    write_png(png, width, height, colour_type, bit_depth, interlaced,
              png_row(width, bit_depth, left, right), palette);
    // At quality 100 the flat halves change so little that a tolerance of 2 is enough below.
    quorvane::convert_png_to_jpeg_on_white(png, jpeg, 100);
    const QImage image = read_image(jpeg);
    QCOMPARE(image.size(), QSize(width, height));
    QVERIFY2(near(image.pixel(8, 8), left_rgb, 2), qPrintable(describe(image.pixel(8, 8))));
    QVERIFY2(near(image.pixel(24, 8), right_rgb, 2), qPrintable(describe(image.pixel(24, 8))));
}

void TestRenderer::converts_a_10000_px_square() {
    const QString svg_path = write_svg(test_support::simple_svg(100, 100));
    const QString png = path(QStringLiteral("tmp.png"));
    const QString jpeg = path(QStringLiteral("out.jpg"));
    // Scale 10 gives 10000 px a side, 400 MB as raw RGBA.
    quorvane::render_svg_to_temporary_png(svg_path, png, SizeRequest{true, 10});
    quorvane::convert_png_to_jpeg_on_white(png, jpeg, 90);

    QImageReader reader(jpeg);
    // The size comes from the file header, without decoding the picture.
    QCOMPARE(reader.size(), QSize(10000, 10000));
    // libjpeg decodes at 1/8 scale directly; the picture is still all there.
    reader.setScaledSize(QSize(1250, 1250));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    // At 1/8 scale the middle is column 625: column 300 lies in the red half and column 900 in the
    // transparent one, which the conversion made white.
    QVERIFY(near(image.pixel(300, 600), qRgb(255, 0, 0), 3));
    QVERIFY(near(image.pixel(900, 600), qRgb(255, 255, 255), 3));
}

// ---- EPS ------------------------------------------------------------------

void TestRenderer::eps_box_is_the_requested_page_data() {
    // The boxes are in points, 72 to the inch against 96 pixels, so a pixel is 0.75 points.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("square");
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<QByteArray>("hires_box");

    // A small mark in a big page: cairo alone would box just the mark.
    const QByteArray mark = "<rect x=\"40\" y=\"10\" width=\"5\" height=\"5\"/>";
    // 200 px at scale 2 is 400 px, or 300 points; 20 px becomes 40 px, or 30 points.
    QTest::newRow("scaled") << svg("width=\"52.9167mm\" height=\"20\"", mark) << 2 << false
                            << QByteArray("0 0 300 30") << QByteArray("0 0 300 30");
    // 101 px is 75.75 points. The plain box takes whole numbers and must still hold the page, so
    // it says 76, while the HiRes box keeps the fraction.
    QTest::newRow("fractional points round up")
        << svg("width=\"101\" height=\"50\"", mark) << 1 << false << QByteArray("0 0 76 38")
        << QByteArray("0 0 75.75 37.5");
    QTest::newRow("square") << svg("width=\"200\" height=\"20\"", mark) << 1 << true
                            << QByteArray("0 0 750 750") << QByteArray("0 0 750 750");
}

void TestRenderer::eps_box_is_the_requested_page() {
    QFETCH(QByteArray, document);
    QFETCH(int, scale);
    QFETCH(bool, square);
    QFETCH(QByteArray, box);
    QFETCH(QByteArray, hires_box);
    const QString eps = path(QStringLiteral("out.eps"));
    quorvane::render_svg_to_eps(write_svg(document), eps, SizeRequest{square, scale});
    const QByteArray content = test_support::read_file(eps);
    QVERIFY(content.startsWith("%!PS-Adobe-3.0 EPSF-3.0\n"));
    // The boxes must be in the header itself and not deferred to the trailer, so the search ends
    // at %%EndComments.
    const QByteArray header = content.left(content.indexOf("%%EndComments"));
    QVERIFY(header.contains("\n%%BoundingBox: " + box + "\n"));
    QVERIFY(header.contains("\n%%HiResBoundingBox: " + hires_box + "\n"));
    // The text is also part of HiResBoundingBox: and PageBoundingBox:, so three hits in the file
    // mean no other box is left in it.
    QCOMPARE(content.count("BoundingBox:"), qsizetype(3)); // the two above and the page's
    QVERIFY(content.contains("\n%%PageBoundingBox: " + box + "\n"));
}

void TestRenderer::eps_renders_back_like_the_png_data() {
    QTest::addColumn<QByteArray>("document"); // or empty for svg_path
    QTest::addColumn<QString>("svg_path");
    QTest::addColumn<bool>("square");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("compared_side");
    // Bytes the page may keep in images (0: no bound), and the points a unit
    // of the page takes then.
    QTest::addColumn<qint64>("raster_budget");
    QTest::addColumn<QByteArray>("unit");

    // A translucent overlap makes cairo rasterise that region.
    QTest::newRow("shapes")
        << svg("width=\"200\" height=\"120\"",
               "<rect x=\"20\" y=\"20\" width=\"100\" height=\"80\" fill=\"#1e90ff\"/>"
               "<circle cx=\"120\" cy=\"60\" r=\"50\" fill=\"#ff8c00\" fill-opacity=\"0.6\"/>")
        << QString() << false << QSize(200, 120) << 64 << qint64(0) << QByteArray("0.75");
    // librsvg rasterises filters itself; noise compared pixel for pixel shows
    // that it did so at the output's density.
    QTest::newRow("filter noise")
        << svg("width=\"200\" height=\"200\"",
               "<filter id=\"n\"><feTurbulence baseFrequency=\"0.9\"/></filter>"
               "<rect width=\"200\" height=\"200\" filter=\"url(#n)\"/>")
        << QString() << false << QSize(200, 200) << 200 << qint64(0) << QByteArray("0.75");
    // Filters that read the backdrop: cairo rasterises such pages whole.
    const QByteArray backdrop_blend =
        "<filter id=\"b\" x=\"0\" y=\"0\" width=\"1\" height=\"1\">"
        "<feBlend mode=\"multiply\" in2=\"BackgroundImage\"/></filter>";
    QTest::newRow("backdrop blend, whole page")
        << svg("width=\"200\" height=\"160\"",
               backdrop_blend + "<rect width=\"200\" height=\"160\" fill=\"#2a6\"/>"
                                "<circle cx=\"100\" cy=\"80\" r=\"70\" fill=\"#e63\" "
                                "opacity=\"0.7\" filter=\"url(#b)\"/>"
                                "<rect width=\"200\" height=\"160\" fill=\"#36c\" "
                                "fill-opacity=\"0.3\" filter=\"url(#b)\"/>")
        << QString() << false << QSize(200, 160) << 200 << qint64(0) << QByteArray("0.75");
    QTest::newRow("backdrop blend on a part, square")
        << svg("width=\"200\" height=\"160\"",
               backdrop_blend + "<rect width=\"200\" height=\"160\" fill=\"#2a6\"/>"
                                "<circle cx=\"40\" cy=\"40\" r=\"30\" fill=\"#e63\" "
                                "opacity=\"0.7\" filter=\"url(#b)\"/>")
        << QString() << true << QSize(1000, 1000) << 100 << qint64(0) << QByteArray("0.75");
    // An empty document makes the test use the given path. The corpus folder is a macro that has
    // to be defined by the build.
    QTest::newRow("corpus flag, square")
        << QByteArray() << QStringLiteral(QUORVANE_BENCH_CORPUS "/flagicons-mx.svg") << true
        << QSize(1000, 1000) << 64 << qint64(0) << QByteArray("0.75");
    // Each blurred shape keeps a page-sized image until the page is written;
    // past the budget the filters are rasterised coarser, the vectors alike.
    QByteArray blurred = "<filter id=\"g\"><feGaussianBlur stdDeviation=\"3\"/></filter>";
    // Eight circles, centred from 25 to 165 in steps of 20, each with its own filter image.
    for (int i = 0; i < 8; ++i)
        blurred += QByteArray("<circle cx=\"") + QByteArray::number(25 + i * 20) +
                   "\" cy=\"80\" r=\"18\" fill=\"#c33\" filter=\"url(#g)\"/>";
    // A plain shape beside the filtered ones, so the comparison also covers vectors on a page with
    // coarser images.
    blurred += "<rect x=\"10\" y=\"130\" width=\"180\" height=\"20\" fill=\"#36c\"/>";
    // At 4 bytes a pixel, eight images of 1000x1000 take 32 MB, above the budget of 8388608 bytes.
    // With 1.5 points a unit, each is 500x500 and the eight take 8000000 bytes, which fits.
    QTest::newRow("blurred shapes past the raster budget, square")
        << svg("width=\"200\" height=\"160\"", blurred) << QString() << true << QSize(1000, 1000)
        << 64 << qint64(8 << 20) << QByteArray("1.5");
    // Never coarser than the document's own pixels: at scale 1 the budget
    // cannot be kept (the render would fail on memory, as before).
    QTest::newRow("blurred shapes past the raster budget at scale 1")
        << svg("width=\"200\" height=\"160\"", blurred) << QString() << false << QSize(200, 160)
        << 64 << qint64(400 * 1024) << QByteArray("0.75");
}

void TestRenderer::eps_renders_back_like_the_png() {
    QFETCH(QByteArray, document);
    QFETCH(QString, svg_path);
    QFETCH(bool, square);
    QFETCH(QSize, size);
    QFETCH(int, compared_side);
    QFETCH(qint64, raster_budget);
    QFETCH(QByteArray, unit);
    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    if (gs.isEmpty())
        QSKIP("Ghostscript (gs) is not installed");
    if (!document.isEmpty())
        svg_path = write_svg(document);
    const SizeRequest request{square, 1};
    const QString png = path(QStringLiteral("out.png"));
    const QString eps = path(QStringLiteral("out.eps"));
    const QString back = path(QStringLiteral("back.png"));
    quorvane::render_svg_to_png(svg_path, png, request);
    quorvane::render_svg_to_eps(svg_path, eps, request, {}, {},
                                static_cast<std::size_t>(raster_budget));
    // Rasterised regions come at the output's density, not cairo's 300 ppi.
    const QByteArray content = test_support::read_file(eps);
    // cairo notes the resolution of its fallback images in the file, so this text would show that
    // its default density had been used.
    QVERIFY(!content.contains("res=300ppi"));
    // A unit of 0.75 points is one output pixel at 96 dpi; a larger unit means coarser images.
    QVERIFY(content.contains("\n%%EndPageSetup\n" + unit + ' ' + unit + " scale\n"));

    QProcess process;
    // EPSCrop cuts the picture to the bounding box, and 96 dpi turns 0.75 points back into one
    // pixel: a box of 150 points gives 200 px, the PNG's width. The alpha bits switch on
    // antialiasing, without which edges would differ from the PNG's.
    process.start(gs, {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                       QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=png16m"),
                       QStringLiteral("-dEPSCrop"), QStringLiteral("-r96"),
                       QStringLiteral("-dTextAlphaBits=4"), QStringLiteral("-dGraphicsAlphaBits=4"),
                       QStringLiteral("-sOutputFile=") + back, eps});
    // Also false when gs could not be started, so the exit code below belongs to a finished
    // process.
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    // Ghostscript paints on white paper, so the PNG's transparency has to be flattened before the
    // two can be compared.
    const QImage rendered = on_white(read_image(png));
    const QImage read_back = read_image(back);
    // Checked before mean_difference, whose scaling to a square would hide a wrong size.
    QCOMPARE(rendered.size(), size);
    QCOMPARE(read_back.size(), size);
    const double difference = mean_difference(rendered, read_back, compared_side);
    QVERIFY2(difference < 2.0, qPrintable(QString::number(difference)));
}

// ---- Failures -------------------------------------------------------------

void TestRenderer::fails_with_the_facility_text_data() {
    QTest::addColumn<QByteArray>("document"); // empty: no file at all
    QTest::addColumn<QString>("text");
    QTest::newRow("not XML") << QByteArray("this is no svg") << QStringLiteral("XML parse error");
    QTest::newRow("not SVG") << QByteArray("<html/>") << QStringLiteral("does not have <svg> root");
    QTest::newRow("missing file") << QByteArray() << QStringLiteral("No such file or directory");
}

void TestRenderer::fails_with_the_facility_text() {
    QFETCH(QByteArray, document);
    QFETCH(QString, text);
    // The name missing.svg is never written, so the empty row reaches the writers as a path
    // without a file.
    const QString svg_path =
        document.isEmpty() ? path(QStringLiteral("missing.svg")) : write_svg(document);
    const QString out = path(QStringLiteral("out"));
    const SizeRequest request{false, 1};
    // The lambdas hold references to the locals above, so they must be called before this function
    // ends.
    const QList<std::function<void()>> writers{
        [&] { quorvane::output_pixel_size(svg_path, request); },
        [&] { quorvane::render_svg_to_png(svg_path, out, request); },
        [&] { quorvane::render_svg_to_temporary_png(svg_path, out, request); },
        [&] { quorvane::render_svg_to_eps(svg_path, out, request); },
    };
    for (const auto& writer : writers) {
        const QString actual = failure_text(writer);
        // Only a part is compared, which leaves a writer free to put its own words around the
        // library's or system's text.
        QVERIFY2(actual.contains(text), qPrintable(actual));
    }
    // The PNG reader has its own words for a file that is no PNG.
    const QString actual =
        failure_text([&] { quorvane::convert_png_to_jpeg_on_white(svg_path, out, 90); });
    // The rows include both a missing file and files that are no PNG, so only the common opening
    // and the path are fixed here.
    QVERIFY2(actual.startsWith(QStringLiteral("Cannot ")) && actual.contains(svg_path),
             qPrintable(actual));
}

void TestRenderer::refuses_oversize_requests_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("square");
    QTest::addColumn<QString>("size");
    QTest::newRow("scaled") << 1000 << 40 << false << QStringLiteral("40000x40000");
    // 3277 * 10 is 32770, three pixels over the limit, while the other side is a harmless 10000:
    // one side too long is enough.
    QTest::newRow("one side") << 3277 << 10 << false << QStringLiteral("32770x10000");
    // 33 is the first whole scale whose square is too large; 32 gives 32000, which is within
    // 32767.
    QTest::newRow("square") << 10 << 33 << true << QStringLiteral("33000x33000");
}

void TestRenderer::refuses_oversize_requests() {
    QFETCH(int, width);
    QFETCH(int, scale);
    QFETCH(bool, square);
    QFETCH(QString, size);
    // The height is 1000 in every row, which gives the second number of the sizes above.
    const QString svg_path = write_svg(test_support::simple_svg(width, 1000));
    const QString out = path(QStringLiteral("out"));
    const SizeRequest request{square, scale};
    const QString expected =
        QStringLiteral("Requested size %1 px exceeds the renderer's limit of 32767 px a side")
            .arg(size);
    // The whole text is compared, and the two PNG writers must refuse in the same words.
    QCOMPARE(failure_text([&] { quorvane::render_svg_to_png(svg_path, out, request); }), expected);
    QCOMPARE(failure_text([&] { quorvane::render_svg_to_temporary_png(svg_path, out, request); }),
             expected);
}

// An EPS page is vector: beyond the raster limit it is still made, with the
// requested box; only what cairo must rasterise fails there (and then the EPS
// writer falls back), and a page past cairo's coordinates is refused by name.
void TestRenderer::eps_pages_beyond_the_raster_limit() {
    const QString out = path(QStringLiteral("out.eps"));
    const QString flat = write_svg(test_support::simple_svg(40000, 100));
    QCOMPARE(failure_text([&] {
                 quorvane::render_svg_to_eps(flat, out, SizeRequest{false, 10});
             }),
             QStringLiteral("(no failure)"));
    // 40000 * 10 is 400000 px, or 300000 points; 100 * 10 is 1000 px, or 750 points.
    QVERIFY(test_support::read_file(out).contains("\n%%BoundingBox: 0 0 300000 750\n"));

    // The blur needs a raster even in an EPS, and 40000 px is past the raster limit already at
    // scale 1. The raw string with the delimiter x contains a bracket followed by a quote, which
    // would end a plain one.
    const QString filtered = write_svg(
        svg(R"(width="40000" height="100")",
            R"(<filter id="f"><feGaussianBlur stdDeviation="5"/></filter>)"
            R"x(<rect width="40000" height="100" fill="red" filter="url(#f)" opacity="0.5"/>)x"));
    const QString raster_failure = failure_text([&] {
        quorvane::render_svg_to_eps(filtered, out, SizeRequest{false, 1});
    });
    // Which text comes is left open; it matters only that the writer fails and does not silently
    // leave a page without the shape.
    QVERIFY2(raster_failure != QStringLiteral("(no failure)"), qPrintable(raster_failure));

    // 600000 * 10 is 6000000 px, above the EPS limit, and here the refusal must name both sides.
    const QString huge = write_svg(test_support::simple_svg(600000, 100));
    QCOMPARE(failure_text([&] {
                 quorvane::render_svg_to_eps(huge, out, SizeRequest{false, 10});
             }),
             QStringLiteral("Requested size 6000000x1000 px exceeds the renderer's EPS limit of "
                            "5592405 px a side"));
}

// A stop asked for while a PNG or a JPEG is being encoded ends the encoding
// between rows, not only once it is done.
void TestRenderer::stops_inside_the_encodings() {
    const QString svg_path = write_svg(test_support::simple_svg(10, 10));
    // The PNG encoder asks from both of its threads.
    const auto stopping_from = [](int call, std::atomic<int>* calls) {
        // Answers yes from the given call onwards, not just once, so whichever thread asks later
        // is stopped too. The atomic increment gives each caller its own number.
        return [call, calls] { return ++*calls >= call; };
    };
    std::atomic<int> calls = 0;
    const QString png = path(QStringLiteral("big.png"));
    bool stopped = false;
    try {
        quorvane::render_svg_to_png(svg_path, png, SizeRequest{true, 2}, stopping_from(3, &calls));
    } catch (const quorvane::StopRequested&) {
        stopped = true;
    }
    QVERIFY(stopped);
    // At least, not exactly, 3: the other thread may ask once more before the encoding has ended.
    QVERIFY(calls >= 3); // asked again after the encoding had begun, and stopped there

    // The stopped run left no PNG to rely on, so a complete one is made as input for the JPEG
    // part.
    quorvane::render_svg_to_png(svg_path, png, SizeRequest{true, 2});
    // The counter is shared by both parts; without the reset the converter would be stopped at its
    // first question.
    calls = 0;
    stopped = false;
    try {
        quorvane::convert_png_to_jpeg_on_white(png, path(QStringLiteral("big.jpg")), 95,
                                               stopping_from(2, &calls));
    } catch (const quorvane::StopRequested&) {
        stopped = true;
    }
    QVERIFY(stopped);
    // Exactly 2: the converter must not ask again once the answer was yes.
    QCOMPARE(calls.load(), 2);
}

void TestRenderer::does_not_write_through_symlinks() {
    const QString svg_path = write_svg(test_support::simple_svg(20, 20));
    const QString png = path(QStringLiteral("real.png"));
    // The converter needs a valid PNG, so that its failure comes from the link and not from its
    // input.
    quorvane::render_svg_to_png(svg_path, png, SizeRequest{false, 1});
    const QString victim = path(QStringLiteral("victim"));
    test_support::write_file(victim, "keep");
    const QString link = path(QStringLiteral("link"));
    QVERIFY(QFile::link(victim, link));

    const SizeRequest request{false, 1};
    const QList<std::function<void()>> writers{
        [&] { quorvane::render_svg_to_png(svg_path, link, request); },
        [&] { quorvane::render_svg_to_eps(svg_path, link, request); },
        [&] { quorvane::convert_png_to_jpeg_on_white(png, link, 90); },
    };
    for (const auto& writer : writers) {
        const QString text = failure_text(writer);
        // The message must name the link, the path the caller asked for.
        QVERIFY2(text.startsWith(QStringLiteral("Cannot write ") + link), qPrintable(text));
    }
    // A failure alone would not be enough, since a writer could empty the target before failing;
    // the content must be untouched.
    QCOMPARE(test_support::read_file(victim), QByteArray("keep"));
}

void TestRenderer::reports_write_errors() {
    // A Linux device that opens normally and then fails every write for lack of space, like a full
    // disk.
    const QString full = QStringLiteral("/dev/full");
    if (!QFile::exists(full))
        QSKIP("no /dev/full");
    // Noise, so that every output outgrows the write buffers and the error
    // arrives in the middle of libpng's, libjpeg's and cairo's work.
    const QString svg_path = write_svg(
        svg("width=\"600\" height=\"600\"",
            "<filter id=\"n\"><feTurbulence baseFrequency=\"0.9\" numOctaves=\"2\"/></filter>"
            "<rect width=\"600\" height=\"600\" filter=\"url(#n)\"/>"));
    const QString png = path(QStringLiteral("noise.png"));
    const SizeRequest request{false, 1};
    quorvane::render_svg_to_png(svg_path, png, request);
    // The shift binds tighter than the comparison: the file must exceed 1048576 bytes. This
    // confirms that the noise really is too large to sit in a buffer until the end.
    QVERIFY(QFileInfo(png).size() > 1 << 20);

    const QList<std::function<void()>> writers{
        [&] { quorvane::render_svg_to_png(svg_path, full, request); },
        [&] { quorvane::render_svg_to_temporary_png(svg_path, full, request); },
        [&] { quorvane::render_svg_to_eps(svg_path, full, request); },
        [&] { quorvane::convert_png_to_jpeg_on_white(png, full, 100); },
    };
    for (const auto& writer : writers) {
        const QString text = failure_text(writer);
        // The opening must name the path; the reason after the colon is left open.
        QVERIFY2(text.startsWith(QStringLiteral("Cannot write /dev/full: ")), qPrintable(text));
    }
}

void TestRenderer::reports_a_truncated_png() {
    const QString svg_path = write_svg(test_support::simple_svg(300, 300));
    const QString png = path(QStringLiteral("whole.png"));
    quorvane::render_svg_to_png(svg_path, png, SizeRequest{false, 1});
    const QByteArray bytes = test_support::read_file(png);
    const QString cut = path(QStringLiteral("cut.png"));
    // Half the file still holds the signature and the header, so it is recognised as a PNG and the
    // error comes only while its pixel data are read.
    test_support::write_file(cut, bytes.left(bytes.size() / 2));
    const QString text = failure_text(
        [&] { quorvane::convert_png_to_jpeg_on_white(cut, path(QStringLiteral("out.jpg")), 90); });
    // The failure must be laid on the cut input, not on the JPEG being written.
    QVERIFY2(text.startsWith(QStringLiteral("Cannot read ") + cut), qPrintable(text));
}

// Creates no application object, so there is no event loop; the Ghostscript run therefore waits
// with waitForFinished and not for signals. The include below brings in the moc code and must
// follow the class, since Q_OBJECT is used in a source file.
QTEST_APPLESS_MAIN(TestRenderer)
#include "tst_renderer.moc"
