/*
 * Tests the path from an SVG's descriptive texts to the finished picture files: reading title,
 * description, creator, rights and keywords out of the XML, then embedding them into JPEG, PNG and
 * EPS. The reading tests feed documents straight to the reader and compare its fields. The
 * embedding tests each work on a fresh copy of one of three source files, which the setup step
 * renders once into a shared temporary folder, so that step has to run first. Results are judged
 * from outside, by ExifTool, Ghostscript or a byte comparison, and the failure cases check both
 * the message and the bytes left on disk.
 */
#include "test_support.h"

#include "base/failure.h"
#include "writers/artwork_metadata.h"
#include "writers/jpeg_on_white.h"
#include "writers/metadata_embedder.h"
#include "writers/svg_renderer.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using quorvane::ArtworkMetadata;
using quorvane::embed_metadata;
using quorvane::read_artwork_metadata;

// Each test slot with a partner ending in _data runs once per row of that partner's table. The
// tests share the temporary folder only, and write to names of their own inside it, so none
// depends on what another leaves behind. The data slots may use path() as well, because Qt Test
// calls initTestCase() before it builds the first table.
class TestMetadata : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();

    void reads_svg_metadata_data();
    void reads_svg_metadata();
    void reads_inkscape_examples_data();
    void reads_inkscape_examples();

    void round_trips_through_exiftool_data();
    void round_trips_through_exiftool();
    void iptc_keeps_within_its_lengths();
    void eps_keeps_its_structure();
    void empty_metadata_leaves_the_file_alone_data();
    void empty_metadata_leaves_the_file_alone();
    void reports_exiv2_failures_data();
    void reports_exiv2_failures();

  private:
    // Joins the name to the folder without checking that the file exists. It needs dir_, so it can
    // be called only once initTestCase() has created the folder.
    QString path(const QString& name) const { return dir_->filePath(name); }
    // Tests that embed go through this, so the source files stay as the writers made them and can
    // serve as the "before" side of a comparison.
    QString copy_source(const QString& format, const QString& name);

    // Created in initTestCase() and held until the test object goes away; its destructor removes
    // the folder with the sources, copies and renders.
    std::unique_ptr<QTemporaryDir> dir_;
};

namespace {

// Written to a file that one document names as an external entity. Finding this text in a title
// would mean the parser had opened that file.
const QString secret = QStringLiteral("do-not-leak-3141");

// Declares the rdf, cc and dc prefixes on the root element, so fragments passed as content can use
// them without declaring them again. The prologue goes ahead of the root, the only place where XML
// allows a DOCTYPE. The trailing rect gives the drawing something to show besides metadata.
QByteArray svg(const QByteArray& content, const QByteArray& prologue = {}) {
    return prologue +
           "<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
           "xmlns:cc=\"http://creativecommons.org/ns#\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" width=\"10\" height=\"10\">" +
           content + "<rect width=\"5\" height=\"5\"/></svg>\n";
}

// The result uses prefixes it doesn't declare, so it is well-formed with namespaces only inside
// svg(). The dc:format element is a field the reader has to pass over.
QByteArray rdf(const QByteArray& work) {
    return "<metadata><rdf:RDF><cc:Work rdf:about=\"\">"
           "<dc:format>image/svg+xml</dc:format>" +
           work + "</cc:Work></rdf:RDF></metadata>";
}

// The text readers see: what a new artwork would carry, with non-ASCII, XML
// specials, and a title longer than IIM's 64-byte ObjectName.
ArtworkMetadata sample_metadata() {
    ArtworkMetadata metadata;
    // Comes to 77 bytes in UTF-8. The first 64 end right after "six": 39 bytes up to the last
    // Japanese character, then 25 ASCII ones. The round trip expects exactly that cut in
    // ObjectName.
    metadata.title =
        QStringLiteral("Café terrace at night — 東京の夜, a title longer than sixty-four bytes");
    // The ampersand and angle brackets have to be escaped in the XMP packet and come back as plain
    // characters; a missing or doubled escape would show in the comparison.
    metadata.description =
        QStringLiteral("A quiet street café under the stars; ink & watercolour <study>");
    // The order matters, since the tests compare whole lists. One keyword holds an ampersand and
    // spaces, so splitting at spaces would show too.
    metadata.keywords = {QStringLiteral("café"), QStringLiteral("日本"), QStringLiteral("night"),
                         QStringLiteral("Zürich"), QStringLiteral("red & blue")};
    metadata.creator = QStringLiteral("Zoë Ångström");
    metadata.rights = QStringLiteral("© 2024 Zoë Ångström");
    return metadata;
}

// Brings pictures to one pixel format, so that == compares colours and not the way each file
// happened to be decoded. An unreadable file gives a null image and a warning, not a failure;
// callers have to check for that themselves.
QImage read_image(const QString& path) {
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull())
        qWarning("cannot read %s: %s", qPrintable(path), qPrintable(reader.errorString()));
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A value ExifTool prints either alone or as a list, as a list.
QStringList texts(const QJsonValue& value) {
    // ExifTool's JSON holds an array for a tag with several values and a bare value for a single
    // one. Going through QVariant also turns numbers into text, so a record version of 4 compares
    // equal to "4".
    if (value.isArray()) {
        QStringList list;
        for (const QJsonValue& item : value.toArray())
            list.append(item.toVariant().toString());
        return list;
    }
    // A tag that isn't in the output becomes an empty list. Comparing with QStringList() is
    // therefore how the tests assert that a tag is absent.
    if (value.isUndefined() || value.isNull())
        return {};
    return {value.toVariant().toString()};
}

} // namespace

void TestMetadata::initTestCase() {
    // Has to come before any use of path(), which dereferences dir_.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    test_support::write_file(path(QStringLiteral("secret.txt")), secret.toUtf8());

    // The sources of the round trips come from the engine's own writers.
    const QString svg_path = path(QStringLiteral("source.svg"));
    // The drawing's 240 x 160 pixels are what the Ghostscript test later expects as 180 x 120
    // points.
    test_support::write_file(svg_path, test_support::simple_svg(240, 160));
    const quorvane::SizeRequest request{false, 1};
    const QString png = path(QStringLiteral("source.png"));
    test_support::write_file(png, {});
    quorvane::render_svg_to_png(svg_path, png, request);
    const QString jpg = path(QStringLiteral("source.jpg"));
    test_support::write_file(jpg, {});
    // Takes the PNG rendered just above as its input, so the two calls can't be swapped.
    quorvane::convert_png_to_jpeg_on_white(png, jpg, 90);
    quorvane::render_svg_to_eps(svg_path, path(QStringLiteral("source.eps")), request);
}

// Returns the path of the copy, such as "round_trip.jpg" for the format "jpg". The format has to
// be the suffix of one of the source files. A failed copy only prints a warning; the caller's own
// checks then fail on the absent file.
QString TestMetadata::copy_source(const QString& format, const QString& name) {
    const QString copy = path(name + QLatin1Char('.') + format);
    // QFile::copy() refuses to overwrite, so a file already standing at this name has to go first.
    QFile::remove(copy);
    if (!QFile::copy(path(QStringLiteral("source.") + format), copy))
        qWarning("cannot copy the %s source", qPrintable(format));
    return copy;
}

// ---- Reading the SVG --------------------------------------------------------

void TestMetadata::reads_svg_metadata_data() {
    // Rows have to supply their values in this column order, while the test fetches them by name.
    // A column renamed here has to be renamed in the matching QFETCH too.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("creator");
    QTest::addColumn<QString>("rights");
    QTest::addColumn<QStringList>("keywords");

    // As Inkscape writes it: the creator's cc:Agent has a dc:title of its
    // own, ahead of the work's; a cc:License sits beside the work.
    QTest::newRow("Inkscape RDF")
        << svg("<metadata><rdf:RDF><cc:Work rdf:about=\"\">"
               "<dc:format>image/svg+xml</dc:format>"
               "<dc:creator><cc:Agent><dc:title>Ada  Lovelace</dc:title></cc:Agent></dc:creator>"
               "<dc:title>\n      Harbour\n      at dawn  </dc:title>"
               "<dc:description>Boats resting\n\tin a calm harbour.</dc:description>"
               "<dc:subject><rdf:Bag><rdf:li>harbour</rdf:li><rdf:li> boats </rdf:li>"
               "<rdf:li></rdf:li><rdf:li>dawn</rdf:li><rdf:li>boats</rdf:li></rdf:Bag></dc:subject>"
               "<dc:rights><cc:Agent><dc:title>© Ada Lovelace</dc:title></cc:Agent></dc:rights>"
               "<cc:license rdf:resource=\"http://creativecommons.org/licenses/by-sa/4.0/\"/>"
               "</cc:Work><cc:License rdf:about=\"http://creativecommons.org/licenses/by-sa/4.0/\">"
               "<cc:permits rdf:resource=\"http://creativecommons.org/ns#Reproduction\"/>"
               "</cc:License></rdf:RDF></metadata>")
        << QStringLiteral("Harbour at dawn") << QStringLiteral("Boats resting in a calm harbour.")
        << QStringLiteral("Ada Lovelace") << QStringLiteral("© Ada Lovelace")
        << QStringList{"harbour", "boats", "dawn"};

    // A group's title names the group, not the artwork.
    QTest::newRow("root title and desc only")
        << svg("<g><title>Layer 1</title><desc>layer notes</desc></g>"
               "<title> Sunset\n over the sea </title><desc>Warm sky.</desc><title>second</title>")
        << QStringLiteral("Sunset over the sea") << QStringLiteral("Warm sky.") << QString()
        << QString() << QStringList();

    // Field by field: the root's desc fills the description the RDF lacks.
    QTest::newRow("RDF wins over the root")
        << svg("<title>Root title</title><desc>Root description</desc>" +
               rdf("<dc:title>RDF title</dc:title><dc:description>  </dc:description>"))
        << QStringLiteral("RDF title") << QStringLiteral("Root description") << QString()
        << QString() << QStringList();

    // Three ways of being present but blank: a title of spaces, an empty element and a bag without
    // items. All of them have to count as absent, so that empty() holds for the result.
    QTest::newRow("none") << svg("<title>   </title>" +
                                 rdf("<dc:title/><dc:subject><rdf:Bag/></dc:subject>"))
                          << QString() << QString() << QString() << QString() << QStringList();

    // Mixes raw UTF-8 with character references: &#xE9; has to become é and &amp; a plain
    // ampersand. &#x1F600; lies outside the 16-bit range, so in a QString it takes two units that
    // have to stay together.
    QTest::newRow("non-ASCII keywords")
        << svg(rdf("<dc:title>Caf&#xE9; &amp; friends</dc:title>"
                   "<dc:subject><rdf:Bag><rdf:li>café</rdf:li><rdf:li>日本</rdf:li>"
                   "<rdf:li>Ελλάδα</rdf:li><rdf:li>&#x1F600;</rdf:li></rdf:Bag></dc:subject>"))
        << QStringLiteral("Café & friends") << QString() << QString() << QString()
        << QStringList{"café", "日本", "Ελλάδα", "😀"};

    // XMP-shaped RDF, as some editors copy it into the SVG.
    QTest::newRow("language alternatives")
        << svg("<metadata><rdf:RDF><rdf:Description rdf:about=\"\">"
               "<dc:title><rdf:Alt><rdf:li xml:lang=\"fr\">Le port</rdf:li>"
               "<rdf:li xml:lang=\"x-default\">The harbour</rdf:li></rdf:Alt></dc:title>"
               "<dc:description><rdf:Alt><rdf:li xml:lang=\"de\">Der Hafen</rdf:li>"
               "<rdf:li xml:lang=\"en\">The harbour</rdf:li></rdf:Alt></dc:description>"
               "<dc:creator><rdf:Seq><rdf:li>Ada Lovelace</rdf:li></rdf:Seq></dc:creator>"
               "<dc:rights>Public domain</dc:rights>"
               "</rdf:Description></rdf:RDF></metadata>")
        << QStringLiteral("The harbour") << QStringLiteral("Der Hafen")
        << QStringLiteral("Ada Lovelace") << QStringLiteral("Public domain") << QStringList();

    // The text is split at commas and semicolons, each piece is trimmed, and the empty piece after
    // the last comma is dropped: " sun, sea;  sand ," gives three keywords.
    QTest::newRow("keywords typed as one text")
        << svg(rdf("<dc:subject> sun, sea;  sand ,</dc:subject>")) << QString() << QString()
        << QString() << QString() << QStringList{"sun", "sea", "sand"};

    // Written without a default namespace, as in Inkscape's flow-go.svg.
    QTest::newRow("no SVG namespace")
        << QByteArray("<svg width=\"10\" height=\"10\"><title>Plain</title></svg>")
        << QStringLiteral("Plain") << QString() << QString() << QString() << QStringList();

    // An entity whose text stands in the document itself needs no outside file, so it is replaced:
    // "&studio; poster" becomes "Harbour Studio poster". The next row is its counterpart, with the
    // text kept in another file.
    QTest::newRow("internal entity expanded")
        << svg("<title>&studio; poster</title>",
               "<!DOCTYPE svg [<!ENTITY studio \"Harbour Studio\">]>\n")
        << QStringLiteral("Harbour Studio poster") << QString() << QString() << QString()
        << QStringList();

    // Points at the file initTestCase() wrote, so the entity could really be loaded. With a path
    // to nowhere the row would pass even if the parser did follow such references. The expected
    // title keeps the text before the reference and gains nothing from it.
    const QByteArray secret_url = "file://" + QFile::encodeName(path(QStringLiteral("secret.txt")));
    QTest::newRow("external entity not read")
        << svg("<title>Visible&leak;</title>",
               "<!DOCTYPE svg [<!ENTITY leak SYSTEM \"" + secret_url + "\">]>\n")
        << QStringLiteral("Visible") << QString() << QString() << QString() << QStringList();

    // Nesting this deep is skipped, not followed down the stack.
    QTest::newRow("deep nesting") << svg("<title>Shallow</title>" +
                                         rdf("<dc:title>" + QByteArray("<dc:x>").repeated(50000) +
                                             "deep" + QByteArray("</dc:x>").repeated(50000) +
                                             "</dc:title>"))
                                  << QStringLiteral("Shallow") << QString() << QString()
                                  << QString() << QStringList();

    // What was read before a fault in the XML stands; the cut block does not.
    QTest::newRow("document cut short")
        << QByteArray(
               "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>Kept</title>"
               "<metadata><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><rdf:Description>"
               "<dc:description>cut</dc:description><dc:ti")
        << QStringLiteral("Kept") << QString() << QString() << QString() << QStringList();
}

// Feeds the raw bytes to the reader and compares field by field. The expected texts have their
// whitespace collapsed: "Ada  Lovelace" with two spaces comes back with one, and line breaks
// inside a title become single spaces.
void TestMetadata::reads_svg_metadata() {
    QFETCH(QByteArray, document);
    QFETCH(QString, title);
    QFETCH(QString, description);
    QFETCH(QString, creator);
    QFETCH(QString, rights);
    QFETCH(QStringList, keywords);
    const ArtworkMetadata metadata = read_artwork_metadata(document);
    QCOMPARE(metadata.title, title);
    QCOMPARE(metadata.description, description);
    QCOMPARE(metadata.creator, creator);
    QCOMPARE(metadata.rights, rights);
    QCOMPARE(metadata.keywords, keywords);
    // empty() has to agree with the five fields in every row, because one text alone is enough to
    // make the metadata worth embedding.
    QCOMPARE(metadata.empty(), title.isEmpty() && description.isEmpty() && keywords.isEmpty() &&
                                   creator.isEmpty() && rights.isEmpty());
    // Checked for each row, though only the external entity row mentions the file that holds this
    // text.
    QVERIFY(!metadata.title.contains(secret));
}

// Real documents in place of handwritten ones. The expected values are the texts in the installed
// files, so an Inkscape package with edited examples would need new values here.
void TestMetadata::reads_inkscape_examples_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("creator");
    QTest::addColumn<QString>("rights");
    QTest::addColumn<QStringList>("keywords");
    QTest::newRow("lighting_filters")
        << QStringLiteral("lighting_filters.svg") << QStringLiteral("Lighting effects example")
        << QStringLiteral(
               "An example, how to make metallic-looking objects with SVG lighting effects")
        << QStringLiteral("Niko Kiirala") << QStringLiteral("Copyright 2007 Niko Kiirala")
        << QStringList{"feDiffuseLighting", "feSpecularLighting", "light", "lighting effects"};
    // The file has no description, so that field has to stay empty and not borrow the title. The
    // creator keeps its angle brackets, which are escaped in the XML and have to come back as
    // plain characters.
    QTest::newRow("blend_modes") << QStringLiteral("blend_modes.svg")
                                 << QStringLiteral("Blending modes test") << QString()
                                 << QStringLiteral("Niko Kiirala <niko@kiirala.com>")
                                 << QStringLiteral("Copyright 2007 Niko Kiirala")
                                 << QStringList{"feBlend", "blending modes", "multiply",
                                                "screen",  "darken",         "lighten"};
    QTest::newRow("flow-go") << QStringLiteral("flow-go.svg")
                             << QStringLiteral("Multilingual textflow")
                             << QStringLiteral("Text flow with Japanese text, and styled spans.")
                             << QString() << QString() << QStringList();
}

// Makes the same comparison as reads_svg_metadata(), on bytes read from disk.
void TestMetadata::reads_inkscape_examples() {
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, description);
    QFETCH(QString, creator);
    QFETCH(QString, rights);
    QFETCH(QStringList, keywords);
    const QString source = QStringLiteral("/usr/share/inkscape/examples/") + file;
    // Decided row by row, so one absent example doesn't keep the others from being tested.
    if (!QFile::exists(source))
        QSKIP("Inkscape's examples are not installed");
    const ArtworkMetadata metadata = read_artwork_metadata(test_support::read_file(source));
    QCOMPARE(metadata.title, title);
    QCOMPARE(metadata.creator, creator);
    QCOMPARE(metadata.rights, rights);
    QCOMPARE(metadata.description, description);
    QCOMPARE(metadata.keywords, keywords);
}

// ---- Embedding ----------------------------------------------------------------

// IPTC datasets are cut to the IIM's lengths at a character's boundary, so
// that ExifTool's validation finds nothing; XMP keeps every text whole.
void TestMetadata::iptc_keeps_within_its_lengths() {
    // The macro's first argument is the name under which the program is started below.
    REQUIRE_TOOL(exiftool, "exiftool");
    const QString file = copy_source(QStringLiteral("jpg"), QStringLiteral("lengths"));
    ArtworkMetadata metadata;
    // ObjectName holds 64 bytes, and é takes two, so 32 of the 40 characters fit exactly.
    metadata.title = QString(40, QChar(0x00e9));                           // 80 bytes
    // Each 日 takes three bytes: 21 of them make 63, and a 22nd would need 66. The cut therefore
    // stops one byte short of 64 and doesn't split a character. The short second keyword shows
    // that the limit applies to each keyword, not to the list.
    metadata.keywords = {QString(40, QChar(0x65e5)), "ok"};                // 120 bytes, then 2
    // By-line holds 32 bytes. The name reaches 25 with the space before its last word, leaving
    // room for the seven letters "Kristia".
    metadata.creator = QStringLiteral("Zoë Ångström-Øresund Kristiansen"); // 36 bytes
    embed_metadata(file, metadata);

    QProcess process;
    // Naming -validate and -warning alone would limit the output to those, so -all asks for the
    // other tags as well. -G1 puts the group in front of each name, which keeps IPTC:Keywords
    // apart from XMP-dc:Subject, and -a keeps tags that occur twice.
    process.start(exiftool, {"-j", "-G1", "-a", "-all", "-validate", "-warning", file});
    QVERIFY(process.waitForFinished(60000));
    // ExifTool prints an array with one object per file. Output that can't be parsed ends as an
    // empty object here, which the comparisons with real texts below then reject.
    const QJsonObject tags =
        QJsonDocument::fromJson(process.readAllStandardOutput()).array().at(0).toObject();
    const auto tag = [&](const char* name) { return texts(tags.value(QLatin1String(name))); };
    QCOMPARE(tag("ExifTool:Warning"), QStringList());
    QCOMPARE(tag("IPTC:ObjectName"), QStringList{QString(32, QChar(0x00e9))});
    // Headline has more room than ObjectName, so all 80 bytes of the title fit.
    QCOMPARE(tag("IPTC:Headline"), QStringList{metadata.title});
    // The extra parentheses keep the comma inside the braces from being taken as a separator
    // between the macro's arguments.
    QCOMPARE(tag("IPTC:Keywords"), (QStringList{QString(21, QChar(0x65e5)), "ok"}));
    QCOMPARE(tag("IPTC:By-line"), QStringList{"Zoë Ångström-Øresund Kristia"});
    QCOMPARE(tag("XMP-dc:Title"), QStringList{metadata.title});
    QCOMPARE(tag("XMP-dc:Subject"), metadata.keywords);
}

void TestMetadata::round_trips_through_exiftool_data() {
    QTest::addColumn<QString>("format");
    // Says whether IPTC tags are expected. For the formats marked false the test asserts that
    // ObjectName is absent, not merely that it goes unchecked.
    QTest::addColumn<bool>("iptc");
    QTest::newRow("JPEG") << QStringLiteral("jpg") << true;
    QTest::newRow("PNG") << QStringLiteral("png") << false;
    QTest::newRow("EPS") << QStringLiteral("eps") << false;
}

// Embeds the sample texts, lets ExifTool read the file back and compares each field with what went
// in. For JPEG and PNG the decoded picture is then compared with the source's.
void TestMetadata::round_trips_through_exiftool() {
    QFETCH(QString, format);
    QFETCH(bool, iptc);
    REQUIRE_TOOL(exiftool, "exiftool");
    const QString file = copy_source(format, QStringLiteral("round_trip"));
    const ArtworkMetadata metadata = sample_metadata();
    embed_metadata(file, metadata);

    QProcess process;
    // -struct keeps structured XMP values nested instead of flattening them into separate tags.
    process.start(exiftool, {QStringLiteral("-j"), QStringLiteral("-G1"), QStringLiteral("-a"),
                             QStringLiteral("-struct"), file});
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    const QJsonObject tags =
        QJsonDocument::fromJson(process.readAllStandardOutput()).array().at(0).toObject();
    const auto tag = [&](const char* name) { return texts(tags.value(QLatin1String(name))); };
    // Any complaint by ExifTool about the file's structure fails the test, with its text as the
    // message.
    QVERIFY2(!tags.contains(QLatin1String("ExifTool:Warning")),
             qPrintable(tag("ExifTool:Warning").join(' ')));

    QCOMPARE(tag("XMP-dc:Title"), QStringList{metadata.title});
    QCOMPARE(tag("XMP-dc:Description"), QStringList{metadata.description});
    QCOMPARE(tag("XMP-dc:Subject"), metadata.keywords);
    QCOMPARE(tag("XMP-dc:Creator"), QStringList{metadata.creator});
    QCOMPARE(tag("XMP-dc:Rights"), QStringList{metadata.rights});
    // The title is stored a second time as the headline, so programs that look for either one find
    // it.
    QCOMPARE(tag("XMP-photoshop:Headline"), QStringList{metadata.title});
    if (iptc) {
        // IPTC text has no fixed encoding of its own. Without this marker a reader may take the
        // UTF-8 bytes for another character set and garble the accents.
        QCOMPARE(tag("IPTC:CodedCharacterSet"), QStringList{"UTF8"});
        QCOMPARE(tag("IPTC:ApplicationRecordVersion"), QStringList{"4"});
        // The IIM's 64 bytes; XMP keeps the whole title.
        QCOMPARE(tag("IPTC:ObjectName"),
                 QStringList{"Café terrace at night — 東京の夜, a title longer than six"});
        // All 77 bytes fit here, so a JPEG still holds the whole title in IPTC although ObjectName
        // is cut.
        QCOMPARE(tag("IPTC:Headline"), QStringList{metadata.title});
        QCOMPARE(tag("IPTC:Caption-Abstract"), QStringList{metadata.description});
        QCOMPARE(tag("IPTC:Keywords"), metadata.keywords);
        QCOMPARE(tag("IPTC:By-line"), QStringList{metadata.creator});
        QCOMPARE(tag("IPTC:CopyrightNotice"), QStringList{metadata.rights});
    } else {
        QCOMPARE(tag("IPTC:ObjectName"), QStringList());
    }

    // The picture itself is untouched.
    if (format != QLatin1String("eps")) {
        // The source file was never embedded into, so it still shows the picture as it was. EPS is
        // left out of this comparison; eps_keeps_its_structure() compares it through Ghostscript.
        const QImage before = read_image(path(QStringLiteral("source.") + format));
        const QImage after = read_image(file);
        // Two null images compare equal, so without this check a pair of unreadable files would
        // pass as an untouched picture.
        QVERIFY(!after.isNull());
        QVERIFY(after == before);
    }
}

// Looks at the EPS in two ways: as a program that still has to draw the same picture, and as text
// whose header comments have to fit the bytes that follow.
void TestMetadata::eps_keeps_its_structure() {
    REQUIRE_TOOL(gs, "gs");
    const QString source = path(QStringLiteral("source.eps"));
    const QString file = copy_source(QStringLiteral("eps"), QStringLiteral("structure"));
    embed_metadata(file, sample_metadata());

    // Ghostscript draws the same pixels, and skips the packet without a word.
    QList<QImage> renders;
    // The order fixes the indices used below: renders[0] is the source, renders[1] the file with
    // metadata.
    for (const QString& eps : {source, file}) {
        // Appending to the whole name gives "source.eps.png", which leaves the "source.png" of the
        // other tests alone.
        const QString png = eps + QStringLiteral(".png");
        QProcess process;
        // -q suppresses the startup banner, which would otherwise turn up in the output that has
        // to be empty. -dEPSCrop makes the page as large as the bounding box, and -r72 maps one
        // point to one pixel.
        process.start(gs, {QStringLiteral("-q"), QStringLiteral("-dSAFER"),
                           QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
                           QStringLiteral("-sDEVICE=png16m"), QStringLiteral("-dEPSCrop"),
                           QStringLiteral("-r72"), QStringLiteral("-sOutputFile=") + png, eps});
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        QCOMPARE(process.readAllStandardOutput() + process.readAllStandardError(), QByteArray());
        renders.append(read_image(png));
    }
    // The size also catches a render that couldn't be read, since a null image has no width or
    // height. Without it, two null images would pass the comparison that follows.
    QCOMPARE(renders[1].size(), QSize(180, 120)); // 240 x 160 CSS px at 72 dpi
    QVERIFY(renders[1] == renders[0]);

    // The DSC header keeps its first line and boxes, announces the packet
    // and no longer promises 7-bit data.
    const auto header = [](const QString& eps) {
        // Cuts the file before %%EndComments and splits that part into lines, so the checks below
        // see header lines only and not similar text further down.
        const QByteArray bytes = test_support::read_file(eps);
        return bytes.left(bytes.indexOf("%%EndComments")).split('\n');
    };
    const QList<QByteArray> before = header(source);
    const QList<QByteArray> after = header(file);
    QCOMPARE(after.front(), QByteArray("%!PS-Adobe-3.0 EPSF-3.0"));
    // Goes by the source's lines, so each of these comments it has must reappear byte for byte,
    // wherever it stands in the new header. The new file may have further lines.
    for (const QByteArray& line : before) {
        if (line.startsWith("%%BoundingBox:") || line.startsWith("%%HiResBoundingBox:") ||
            line.startsWith("%%Pages:") || line.startsWith("%%LanguageLevel:"))
            QVERIFY2(after.contains(line), line.constData());
    }
    // Confirms the starting point; without it the next check could hold for a source that had
    // declared 8-bit data from the beginning.
    QVERIFY(before.contains("%%DocumentData: Clean7Bit"));
    // The packet carries the sample texts as UTF-8, whose accented and Japanese characters use
    // bytes above 127.
    QVERIFY(after.contains("%%DocumentData: Clean8Bit"));
    QVERIFY(after.contains("%ADO_ContainsXMP: MainFirst"));
    // The embedded packet mustn't bring in a second page comment, as an EPS describes a single
    // page.
    QCOMPARE(test_support::read_file(file).count("%%Page: "), 1);
}

void TestMetadata::empty_metadata_leaves_the_file_alone_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("JPEG") << QStringLiteral("jpg");
    QTest::newRow("PNG") << QStringLiteral("png");
    QTest::newRow("EPS") << QStringLiteral("eps");
}

// An unchanged file means the same bytes, not merely the same picture: rewriting it without adding
// anything would fail here too.
void TestMetadata::empty_metadata_leaves_the_file_alone() {
    QFETCH(QString, format);
    const QString file = copy_source(format, QStringLiteral("empty"));
    const QByteArray before = test_support::read_file(file);
    // Makes sure the copy worked, since two empty arrays would compare equal at the end.
    QVERIFY(!before.isEmpty());
    // The metadata comes from the reader, not from a default object, so this also covers a title
    // of spaces passing from the reader to the embedder as nothing at all.
    embed_metadata(file, read_artwork_metadata(svg("<title> </title>")));
    QCOMPARE(test_support::read_file(file), before);
}

// Each row names a file, the bytes to put there and a piece of the expected message. The last two
// file rows are built from real pictures, so they fail for the stated reason and not because the
// data is damaged.
void TestMetadata::reports_exiv2_failures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("text");

    QTest::newRow("missing file") << QStringLiteral("missing.jpg") << QByteArray()
                                  << QStringLiteral("No such file or directory");
    // Well-formed input of the wrong kind: the document that supplies metadata can't be used as
    // the file to embed into.
    QTest::newRow("SVG") << QStringLiteral("copy.svg") << svg({})
                         << QStringLiteral("not a JPEG, PNG or EPS file");

    // A picture Qt can write and decode, to show that being a valid image isn't enough.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString bmp = path(QStringLiteral("source.bmp"));
    picture.save(bmp, "BMP");
    QTest::newRow("another image type")
        << QStringLiteral("picture.bmp") << test_support::read_file(bmp)
        << QStringLiteral("not a JPEG, PNG or EPS file");

    // Exiv2 refuses EPS layouts it cannot place XMP in; its warning says why.
    QByteArray two_pages = test_support::read_file(path(QStringLiteral("source.eps")));
    // Adds a second page comment and another showpage after the first page's end. This relies on
    // the EPS writer ending a line with "showpage"; otherwise the bytes would stay as they were
    // and the row would fail.
    two_pages.replace("showpage\n", "showpage\n%%Page: 2 2\nshowpage\n");
    QTest::newRow("EPS with two pages") << QStringLiteral("two_pages.eps") << two_pages
                                        << QStringLiteral("multiple PostScript pages");
}

// Embeds real texts, as empty ones would leave the file alone. The message has to name the file as
// well as the reason, because a caller handling many files needs both.
void TestMetadata::reports_exiv2_failures() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    const QString file = path(name);
    if (!content.isEmpty())
        test_support::write_file(file, content);
    // Stays empty if nothing is thrown, and the check on the message then fails. Exceptions of
    // another type aren't caught here, so they too count as a failure.
    QString failure;
    try {
        embed_metadata(file, sample_metadata());
    } catch (const quorvane::Failure& error) {
        failure = error.text();
    }
    QVERIFY2(failure.contains(file) && failure.contains(text), qPrintable(failure));
    // The content column serves twice, as the input and as the expected state afterwards: a
    // refused file must not be left half written.
    QCOMPARE(test_support::read_file(file), content);
}

// Runs without an application object, so there is no event loop; the external programs are waited
// for with blocking calls.
QTEST_APPLESS_MAIN(TestMetadata)
#include "tst_metadata.moc"
