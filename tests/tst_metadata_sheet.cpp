// The metadata sheet beside the sources and the platforms' metadata files in
// the delivery: the sheet read (and refused) as a whole, laid over each SVG's
// own metadata in every output a real run makes (read back by ExifTool), and
// the CSVs the run writes judged by the check.

#include "test_support.h"

#include "base/csv_table.h"
#include "base/failure.h"
#include "check/delivery_check.h"
#include "check/metadata_currency.h"
#include "check/platform_metadata_check.h"
#include "conversion/conversion_worker.h"
#include "conversion/platform_catalogue.h"
#include "writers/metadata_sheet.h"
#include "writers/platform_metadata_file.h"
#include "writers/svg_metadata_writer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>

using namespace quorvane;

namespace {

// An SVG with its own title, description and keywords in Inkscape's RDF.
QByteArray svg_with_own_metadata(const QString& title, const QString& description,
                                 const QStringList& keywords, int side = 400) {
    // Each keyword becomes its own list item, escaped so that markup characters in it can't break
    // the XML. An empty list leaves an empty Bag.
    QString items;
    for (const QString& keyword : keywords)
        items += QStringLiteral("<rdf:li>%1</rdf:li>").arg(keyword.toHtmlEscaped());
    // The three texts go in with one arg() call, so a text is not scanned again for the other two.
    // The side follows in a call of its own and fills both places of %4. A text holding a percent
    // sign and a digit would be taken for a place marker there, so callers keep such text out. The
    // viewBox stays 100 by 100 whatever the side, so a larger side scales the same drawing. The
    // creator is fixed to Ada, which lets tests see whether a field the sheet has no column for
    // survives.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" "
               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
               "xmlns:cc=\"http://creativecommons.org/ns#\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" width=\"%4\" height=\"%4\" "
               "viewBox=\"0 0 100 100\">\n  <metadata>\n    <rdf:RDF><cc:Work rdf:about=\"\">"
               "<dc:title>%1</dc:title><dc:description>%2</dc:description>"
               "<dc:subject><rdf:Bag>%3</rdf:Bag></dc:subject>"
               "<dc:creator><cc:Agent><dc:title>Ada</dc:title></cc:Agent></dc:creator>"
               "</cc:Work></rdf:RDF>\n  </metadata>\n"
               "  <rect x=\"0\" y=\"0\" width=\"50\" height=\"100\" fill=\"#ff0000\"/>\n</svg>\n")
        .arg(title.toHtmlEscaped(), description.toHtmlEscaped(), items)
        .arg(side)
        .toUtf8();
}

const QString header = QStringLiteral("file,title,description,keywords\r\n");

// XMP-dc title, description and subject as ExifTool reads them.
struct ExifToolReading {
    // A missing tag reads as an empty string here and as an empty list for the keywords, so absent
    // and empty look alike to a test.
    QString title;
    QString description;
    QStringList keywords;
};

// ExifTool's JSON gives several values as an array and a single one as a plain value, so one
// keyword and many both have to end up as a list. An undefined value, which is what a missing tag
// gives, becomes an empty list.
QStringList texts(const QJsonValue& value) {
    QStringList list;
    if (value.isArray()) {
        // Going through QVariant matters: ExifTool can write text that looks like a number as a
        // JSON number, and QJsonValue::toString() would give an empty string for that.
        for (const QJsonValue& item : value.toArray())
            list.append(item.toVariant().toString());
    } else if (!value.isUndefined()) {
        list.append(value.toVariant().toString());
    }
    return list;
}

// Reads one file and takes the first object of ExifTool's JSON array. -G1 puts the group in front
// of each tag name, which is why the lookups below ask for "XMP-dc:Title" and not "Title".
ExifToolReading read_with_exiftool(const QString& exiftool, const QString& file) {
    QProcess process;
    process.start(exiftool, {QStringLiteral("-j"), QStringLiteral("-G1"),
                             QStringLiteral("-XMP-dc:all"), file});
    // The result isn't looked at here. If ExifTool fails to start or prints nothing, the JSON is
    // empty, at(0) is undefined and the reading comes back with empty fields, so the caller's
    // comparison with the expected texts fails.
    process.waitForFinished(60000);
    const QJsonObject tags =
        QJsonDocument::fromJson(process.readAllStandardOutput()).array().at(0).toObject();
    return {texts(tags.value(QStringLiteral("XMP-dc:Title"))).join(QString()),
            texts(tags.value(QStringLiteral("XMP-dc:Description"))).join(QString()),
            texts(tags.value(QStringLiteral("XMP-dc:Subject")))};
}

// The rows include the header as row 0, so tests compare the column names together with the data.
QList<QStringList> csv_rows(const QString& path) {
    const CsvTable table = read_csv_table(test_support::read_file(path));
    QList<QStringList> rows;
    for (const CsvRecord& record : table.records)
        rows.append(record.fields);
    return rows;
}

// Matches on the file name alone, not on the platform. That is enough for the metadata CSVs, whose
// names carry the platform's key. Each finding becomes "rule: measured", in the order of the
// report.
QStringList findings_of(const PreflightReport& report, const QString& file) {
    QStringList found;
    for (const PreflightFinding& finding : report.findings) {
        if (finding.file == file)
            found.append(finding.rule_id + QStringLiteral(": ") + finding.measured);
    }
    return found;
}

} // namespace

// Qt Test runs the private slots one by one. A slot whose name ends in _data is not a test: it
// fills the table for the slot of the same name without the ending, which then runs once per row
// and takes the columns with QFETCH. The tests go from the parser alone, through the SVG
// rewriting, to whole conversion runs and the check of what they delivered. They share no members,
// and those that need files make a temporary folder of their own.
class TestMetadataSheet : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { test_support::use_private_temporary_folder(); }

    // ---- The sheet -------------------------------------------------------------

    void reads_a_sheet_as_spreadsheets_write_it() {
        // A byte order mark, CRLF and LF, a header in another case, quoted
        // commas, doubled quotes, a line break inside quotes, blank lines.
        const QByteArray bytes =
            "\xEF\xBB\xBF"
            "File, Title ,DESCRIPTION,keywords\r\n"
            "a.svg,\"Sun, sea\",\"A \"\"big\"\" day\",\"sun, sea,, sun , sand\"\r\n"
            "\r\n"
            "b c.svg,,\"two\nlines\",\n";
        // The third SVG name has no row in the sheet, which is allowed: the names limit which rows
        // may appear, they don't demand one for each.
        const MetadataSheet sheet = parse_metadata_sheet(bytes, QStringLiteral("/art/metadata.csv"),
                                                         {"a.svg", "b c.svg", "unused.svg"});
        QCOMPARE(sheet.rows.size(), 2);
        const SheetRow* a = sheet.row_for(QStringLiteral("a.svg"));
        QVERIFY(a);
        // Lines are counted from 1 with the header included.
        QCOMPARE(a->line, 2);
        QCOMPARE(a->title, QStringLiteral("Sun, sea"));
        QCOMPARE(a->description, QStringLiteral("A \"big\" day"));
        // The cell "sun, sea,, sun , sand" has five parts. Each is trimmed, the empty one is
        // dropped, and the second "sun" is dropped as a repeat, which leaves three in their first
        // order.
        QCOMPARE(a->keywords, (QStringList{"sun", "sea", "sand"}));
        const SheetRow* b = sheet.row_for(QStringLiteral("b c.svg"));
        QVERIFY(b);
        QCOMPARE(b->line, 4);
        // The line break inside the quotes is read as a space, so the description stays on one
        // line.
        QCOMPARE(b->description, QStringLiteral("two lines"));

        // Field by field: an empty cell keeps the SVG's own value.
        ArtworkMetadata own;
        own.title = QStringLiteral("Own title");
        own.description = QStringLiteral("Own description");
        own.keywords = {QStringLiteral("own")};
        own.creator = QStringLiteral("Ada");
        // Row b fills in the description alone. Its title and keyword cells are empty, so those
        // two keep the SVG's values, and the creator has no column in the sheet at all.
        const ArtworkMetadata merged = with_sheet_row(own, b);
        QCOMPARE(merged.title, QStringLiteral("Own title"));
        QCOMPARE(merged.description, QStringLiteral("two lines"));
        QCOMPARE(merged.keywords, QStringList{"own"});
        QCOMPARE(merged.creator, QStringLiteral("Ada"));
        // A null row stands for an SVG the sheet doesn't mention, and its metadata comes back
        // unchanged. This lets callers pass on the result of row_for() without testing it.
        QCOMPARE(with_sheet_row(own, nullptr), own);
    }

    // Each fault names its line, and nothing of the sheet is used.
    void refuses_a_faulty_sheet_data() {
        // The line is where the message must place the fault, and the reason is a part of the
        // message and not the whole of it.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("reason");
        const QByteArray h = header.toUtf8();
        QTest::newRow("not UTF-8") << h + "a.svg,ok,,\r\nb.svg,caf\xe9,,\r\n" << 3 << "not UTF-8";
        // The length is given because the text holds zero bytes, at which a plain C string would
        // end: 2 bytes of mark and 4 letters of 2 bytes make 10. The literal is split because "f"
        // is a hexadecimal digit and would otherwise be read as part of the \xFE escape.
        QTest::newRow("UTF-16") << QByteArray("\xFF\xFE"
                                              "f\0i\0l\0e\0",
                                              10)
                                << 1 << "not UTF-8";
        QTest::newRow("quote inside an unquoted field") << h + "a.svg,a \"big\" sun,,\r\n"
                                                        << 2 << "a quote inside an unquoted field";
        QTest::newRow("text after a closing quote") << h + "a.svg,\"big\" sun,,\r\n"
                                                    << 2 << "text after a closing quote";
        QTest::newRow("a quote never closed")
            << h + "a.svg,ok,,\r\nb.svg,\"never closed,,\r\nmore\r\n"
            << 3 << "a quoted field has no closing quote";
        // A title with a comma that was not quoted: the comma splits it, so the row has a.svg, sun
        // and sea, three fields where four are needed.
        QTest::newRow("too few fields") << h + "a.svg,sun, sea\r\n" << 2 << "3 field(s)";
        // The same unquoted comma in a row that has all its separators gives five fields.
        QTest::newRow("too many fields") << h + "a.svg,sun, sea,,\r\n" << 2 << "5 field(s)";
        QTest::newRow("wrong header") << QByteArray("name,title,description,keywords\r\n") << 1
                                      << "it must be file,title,description,keywords";
        QTest::newRow("empty sheet") << QByteArray() << 1 << "the sheet is empty";
        // The first row is good and names an existing SVG, yet the sheet is still refused because
        // of the second.
        QTest::newRow("a file that does not exist") << h + "a.svg,,,\r\nmissing.svg,,,\r\n"
                                                    << 3 << "no SVG named \"missing.svg\"";
        // The name is compared with its case, also where the file system would take A.SVG and
        // a.svg for one file.
        QTest::newRow("a name in another case") << h + "A.SVG,,,\r\n" << 2 << "no SVG named";
        // The message gives both lines, 4 for the repeat and 2 for the first, so the user can
        // choose which row to keep.
        QTest::newRow("a second row") << h + "a.svg,,,\r\nb.svg,,,\r\na.svg,,,\r\n"
                                      << 4 << "a second row for \"a.svg\" (the first is on line 2)";
        QTest::newRow("no file name") << h + ",title,,\r\n" << 2 << "no file name";
    }

    // Each row of the table is tried twice: on the parser directly, then through a real run that
    // finds the same bytes in a file beside its sources.
    void refuses_a_faulty_sheet() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, line);
        QFETCH(QString, reason);
        try {
            parse_metadata_sheet(bytes, QStringLiteral("/art/metadata.csv"), {"a.svg", "b.svg"});
            // Reached when the parser returns without throwing. QFAIL records the failure and
            // leaves the test.
            QFAIL("the sheet was taken");
        } catch (const Failure& failure) {
            // The path appears just as it was passed to the parser, followed by the line, so the
            // start of the message can be compared exactly.
            const QString start =
                QStringLiteral("metadata sheet /art/metadata.csv, line %1: ").arg(line);
            QVERIFY2(failure.text().startsWith(start), qPrintable(failure.text()));
            QVERIFY2(failure.text().contains(reason), qPrintable(failure.text()));
            QVERIFY(failure.text().endsWith(QStringLiteral("; nothing was converted")));
        }

        // The run both fronts start ends with the same words, before making anything.
        QTemporaryDir dir;
        // The SVGs carry the same names as in the direct call above, so a fault about file names
        // shows up at the same line in the run.
        QStringList sources;
        for (const char* name : {"a.svg", "b.svg"}) {
            sources.append(dir.filePath(QLatin1String(name)));
            test_support::write_file(sources.last(), test_support::simple_svg(40, 40));
        }
        // The worker is given no path to the sheet. It finds the file by this name in the folder
        // of the sources.
        const QString sheet = dir.filePath(QStringLiteral("metadata.csv"));
        test_support::write_file(sheet, bytes);
        const QString root = dir.filePath(QStringLiteral("Microstock_Ready"));
        ConversionWorker worker(sources, root,
                                {QStringLiteral("canva"), QStringLiteral("adobestock")}, 1, false);
        const test_support::RunResult result = test_support::run_to_end(worker);
        QVERIFY(!result.finished);
        QVERIFY2(result.error.startsWith(
                     QStringLiteral("metadata sheet %1, line %2: ").arg(sheet).arg(line)),
                 qPrintable(result.error));
        // The sheet is read before any work is reported. An empty log and a missing output folder
        // together show that a refused sheet leaves nothing half made.
        QCOMPARE(result.lines, QStringList());
        QVERIFY(!QFileInfo::exists(root));
    }

    void writes_a_template_and_never_replaces_a_sheet() {
        QTemporaryDir dir;
        const QString b = dir.filePath(QStringLiteral("b.svg"));
        const QString a = dir.filePath(QStringLiteral("a.svg"));
        test_support::write_file(b, svg_with_own_metadata("Quote \" and, comma", "", {"x", "y"}));
        test_support::write_file(a, test_support::simple_svg(10, 10));
        // The SVGs are passed as b, a and come back as a, b: the template is ordered by name, not
        // by the order of the list.
        const QString sheet = write_metadata_template(dir.path(), {b, a});
        QCOMPARE(sheet, dir.filePath(QStringLiteral("metadata.csv")));
        const QByteArray written = test_support::read_file(sheet);
        // An SVG without metadata still gets a row, with three empty cells to fill in. In the
        // title the inner quote is doubled and the comma forces the quoting. The keywords are
        // joined with a comma and a space, so two or more of them need quotes as well.
        QCOMPARE(written, header.toUtf8() + "a.svg,,,\r\n"
                                            "b.svg,\"Quote \"\" and, comma\",,\"x, y\"\r\n");
        // What it writes reads back as what the SVGs hold.
        const MetadataSheet read = parse_metadata_sheet(written, sheet, {"a.svg", "b.svg"});
        const ArtworkMetadata own_b = read_artwork_metadata(test_support::read_file(b));
        QCOMPARE(read.row_for("b.svg")->title, own_b.title);
        QCOMPARE(read.row_for("b.svg")->keywords, own_b.keywords);
        // An untouched template has to change nothing: laying the row over the SVG's own metadata
        // gives that same metadata.
        QCOMPARE(with_sheet_row(own_b, read.row_for("b.svg")), own_b);

        test_support::write_file(sheet, "mine\r\n");
        // The existing file isn't a valid sheet either, so the refusal rests on a file being there
        // and not on what it holds.
        QVERIFY_THROWS_EXCEPTION(Failure, write_metadata_template(dir.path(), {a, b}));
        QCOMPARE(test_support::read_file(sheet), QByteArray("mine\r\n"));
        // Hidden files are listed too, so a temporary file left behind by the refused write would
        // show up.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"a.svg", "b.svg", "metadata.csv"}));
    }

    // ---- SVG outputs -----------------------------------------------------------

    void svg_takes_the_metadata_as_its_own() {
        const QByteArray own = svg_with_own_metadata("Old title", "Old words", {"old"});
        const ArtworkMetadata held = read_artwork_metadata(own);
        // Nothing to change: the very bytes.
        QCOMPARE(with_svg_metadata(own, held), own);

        // Starting from what the SVG holds keeps its description and creator, so the comparison
        // below also shows that fields nobody changed come through the rewriting.
        ArtworkMetadata wanted = held;
        wanted.title = QStringLiteral("New <title> & more");
        wanted.keywords = {QStringLiteral("new"), QStringLiteral("fresh")};
        const QByteArray rewritten = with_svg_metadata(own, wanted);
        QCOMPARE(read_artwork_metadata(rewritten), wanted);
        QVERIFY(!rewritten.contains("Old title")); // the old block is gone, not shadowed
        // Whole, to the last tag: the metadata reads back from a broken file too.
        QXmlStreamReader whole(rewritten);
        // The reader also stops at the first error, so reaching the end proves nothing until
        // hasError() has been asked.
        while (!whole.atEnd())
            whole.readNext();
        QVERIFY2(!whole.hasError(), qPrintable(whole.errorString()));
        // The RDF was cut out from between the white space around it: the four spaces before and
        // the two after are still there, with nothing between them. The element itself stays, and
        // the new metadata stands elsewhere in the file.
        QVERIFY(rewritten.contains("<metadata>\n    \n  </metadata>"));
        QVERIFY(rewritten.contains("<rect x=\"0\" y=\"0\" width=\"50\""));
        QVERIFY(rewritten.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "));

        // Entities expanded before the block: the cut stays on the bytes.
        const QByteArray entities =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [ <!ENTITY big \"a long replacement\"> ]>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
            "<desc>&big; &big;</desc><metadata><rdf:RDF "
            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
            "xmlns:cc=\"http://creativecommons.org/ns#\"><cc:Work rdf:about=\"\">"
            "<dc:title>Old &big;</dc:title></cc:Work></rdf:RDF></metadata>"
            "<rect width=\"5\" height=\"5\"/></svg>\n";
        // Each "&big;" is 5 bytes in the file but 18 characters once expanded. The two before the
        // block put a count of expanded characters 26 too far along, so a cut placed by that count
        // would take the wrong bytes.
        const QByteArray with_entities = with_svg_metadata(entities, wanted);
        QCOMPARE(read_artwork_metadata(with_entities), wanted);
        // The old RDF is gone exactly, up to the tags on both sides of it. The new metadata
        // therefore stands ahead of this ending.
        QVERIFY(with_entities.endsWith(
            "<metadata></metadata><rect width=\"5\" height=\"5\"/></svg>\n"));
        // The references are still references: the rewriting edits the bytes and does not write
        // out the parsed text.
        QVERIFY(with_entities.contains("<desc>&big; &big;</desc>"));

        // A root element that closes itself is refused with a Failure, not returned without the
        // wanted metadata.
        QVERIFY_THROWS_EXCEPTION(
            Failure, with_svg_metadata("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", wanted));
        // Bytes that aren't valid UTF-8 are refused as well, even though the bad byte sits in a
        // description element outside any metadata block.
        QVERIFY_THROWS_EXCEPTION(
            Failure, with_svg_metadata("<svg xmlns=\"http://www.w3.org/2000/svg\"><desc>caf\xe9"
                                       "</desc></svg>",
                                       wanted));
    }

    // ---- A run with a sheet ----------------------------------------------------

    // The sheet wins over the SVG's own field by field, in the JPEG, PNG and
    // EPS as ExifTool reads them and in the SVG copy; each platform's CSV has
    // exactly its published columns and one row per delivered file, as the
    // file holds it; the check finds nothing wrong with them.
    void a_sheet_fills_every_output() {
        REQUIRE_TOOL(exiftool, "exiftool");
        QTemporaryDir dir;
        const QString art = dir.filePath(QStringLiteral("art"));
        QDir().mkpath(art);
        QStringList sources;
        for (const char* name : {"sun.svg", "moon.svg", "star.svg"}) {
            sources.append(art + QLatin1Char('/') + QLatin1String(name));
            test_support::write_file(
                sources.last(),
                svg_with_own_metadata("Own title", "Own description", {"own", "svg"}, 2100));
        }
        // The three sources cover three cases: the sun has a title and keywords in the sheet, the
        // moon has a description alone, and the star has no row.
        test_support::write_file(art + QStringLiteral("/metadata.csv"),
                                 header.toUtf8() + "sun.svg,Sheet sun,,\"sun, sky, warm\"\r\n"
                                                   "moon.svg,,Sheet moon words,\r\n");
        const QString root = art + QStringLiteral("/Microstock_Ready");
        const QByteArray path = test_support::prepend_to_path(dir.path()); // keep PATH as is
        ConversionWorker worker(sources, root,
                                {"shutterstock", "vectorstock", "adobestock", "canva"}, 1, false);
        const test_support::RunResult result = test_support::run_to_end(worker);
        // PATH is put back before the first check, because a failing QVERIFY2 returns from the
        // test at once and would leave the changed value to the tests after it.
        qputenv("PATH", path);
        QVERIFY2(result.finished, qPrintable(result.error));
        QVERIFY(result.lines.contains(
            QStringLiteral("Metadata sheet: %1/metadata.csv (2 row(s))").arg(art)));

        struct Expected {
            const char* base;
            QString title;
            QString description;
            QStringList keywords;
        };
        // Fields are chosen one by one, so a single file can mix both origins: the sun has its
        // title and keywords from the sheet and its description from the SVG, the moon the other
        // way round.
        const Expected expected[] = {
            {"sun", "Sheet sun", "Own description", {"sun", "sky", "warm"}},
            {"moon", "Own title", "Sheet moon words", {"own", "svg"}},
            {"star", "Own title", "Own description", {"own", "svg"}},
        };
        for (const Expected& file : expected) {
            // One platform is picked for each format, so that the JPEG, PNG and EPS are each read
            // back once per source.
            for (const QString& output :
                 {QStringLiteral("Vectorstock/%1.jpg"), QStringLiteral("Canva/%1.png"),
                  QStringLiteral("Shutterstock/%1.eps")}) {
                const QString made = root + QLatin1Char('/') + output.arg(file.base);
                const ExifToolReading read = read_with_exiftool(exiftool, made);
                QCOMPARE(read.title, file.title);
                QCOMPARE(read.description, file.description);
                QCOMPARE(read.keywords, file.keywords);
            }
            const ArtworkMetadata copy = read_artwork_metadata(test_support::read_file(
                root + QStringLiteral("/AdobeStock/%1.svg").arg(file.base)));
            QCOMPARE(copy.title, file.title);
            QCOMPARE(copy.description, file.description);
            QCOMPARE(copy.keywords, file.keywords);
            // The sheet can't give a creator, so the rewritten copy has to carry the one from the
            // source.
            QCOMPARE(copy.creator, QStringLiteral("Ada"));
        }
        // Without a row, the copy is the source's very bytes.
        QCOMPARE(test_support::read_file(root + QStringLiteral("/AdobeStock/star.svg")),
                 test_support::read_file(sources.at(2)));

        // Rows are ordered by file name, although the sources were given as sun, moon, star. The
        // Description column holds the title: the moon's row says "Own title", and its description
        // from the sheet does not appear in this CSV.
        QCOMPARE(csv_rows(root + QStringLiteral("/Shutterstock/shutterstock-metadata.csv")),
                 (QList<QStringList>{
                     {"Filename", "Description", "Keywords", "Categories"},
                     {"moon.eps", "Own title", "own, svg", ""},
                     {"star.eps", "Own title", "own, svg", ""},
                     {"sun.eps", "Sheet sun", "sun, sky, warm", ""},
                 }));
        // The names are those of the delivered files, so the rows end in .svg here and in .eps for
        // Shutterstock. The last two columns are written empty but have to be there.
        QCOMPARE(csv_rows(root + QStringLiteral("/AdobeStock/adobestock-metadata.csv")),
                 (QList<QStringList>{
                     {"Filename", "Title", "Keywords", "Category", "Releases"},
                     {"moon.svg", "Own title", "own, svg", "", ""},
                     {"star.svg", "Own title", "own, svg", "", ""},
                     {"sun.svg", "Sheet sun", "sun, sky, warm", "", ""},
                 }));
        // Platforms without a published format get none.
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/Canva/canva-metadata.csv")));
        // A metadata CSV would make it seven.
        QCOMPARE(QDir(root + QStringLiteral("/Vectorstock")).entryList(QDir::Files).size(), 6);

        // The check is given the folder of the sources, not the output folder inside it, since it
        // needs the sources and the sheet to judge the delivery.
        const PreflightReport report = check_delivery(art);
        QCOMPARE(findings_of(report, QStringLiteral("shutterstock-metadata.csv")), QStringList());
        QCOMPARE(findings_of(report, QStringLiteral("adobestock-metadata.csv")), QStringList());
        QStringList csvs;
        // The CSVs have to be listed among the judged files. Without this, the two empty lists of
        // findings above could also mean that nobody looked at them.
        for (const JudgedFile& judged : report.files) {
            if (judged.file.endsWith(QStringLiteral(".csv")))
                csvs.append(judged.platform + QLatin1Char('/') + judged.file);
        }
        QCOMPARE(csvs, (QStringList{"Shutterstock/shutterstock-metadata.csv",
                                    "AdobeStock/adobestock-metadata.csv"}));
    }

    // A delivery is current while every file carries what its source and the
    // sheet give: an edited sheet row, or an SVG's own edited metadata,
    // refuses exactly that source's files on every platform, naming the
    // field; converting again makes it current; a sheet that cannot be read
    // leaves no file shown to be current.
    void a_stale_delivery_is_refused() {
        QTemporaryDir dir;
        const QString art = dir.filePath(QStringLiteral("art"));
        QDir().mkpath(art);
        QStringList sources;
        for (const char* name : {"sun.svg", "moon.svg"}) {
            sources.append(art + QLatin1Char('/') + QLatin1String(name));
            test_support::write_file(
                sources.last(),
                svg_with_own_metadata("Own title", "Own description", {"own", "svg"}));
        }
        const QString sheet = art + QStringLiteral("/metadata.csv");
        // The title goes into the row as it stands, so a caller must not pass one that needs
        // quotes. The sun takes its title and keywords from the sheet and the moon its title
        // alone, so the moon's keywords stay with its SVG.
        const auto write_sheet = [&](const QByteArray& sun_title) {
            test_support::write_file(sheet, header.toUtf8() + "sun.svg," + sun_title +
                                                ",,\"sun, sky\"\r\nmoon.svg,Sheet moon,,\r\n");
        };
        write_sheet("Sheet sun");
        QStringList keys;
        // All platforms of the catalogue are converted, so the test also covers one added there
        // later.
        for (const PlatformEntry& entry : platform_catalogue())
            keys.append(QString::fromLatin1(entry.platform_key));
        // A failing QVERIFY2 inside the lambda returns from the lambda and not from the test. That
        // is why each call is followed by a look at currentTestFailed().
        const auto convert = [&] {
            ConversionWorker worker(sources, art + QStringLiteral("/Microstock_Ready"), keys, 1,
                                    false);
            const test_support::RunResult result = test_support::run_to_end(worker);
            QVERIFY2(result.finished, qPrintable(result.error));
        };
        // "Platform/file: measured" of each finding of the rule, sorted.
        const auto stale = [&] {
            QStringList found;
            for (const PreflightFinding& f : check_delivery(art).findings) {
                if (f.rule_id == QLatin1String("delivery.metadata_current")) {
                    found.append(f.platform + QLatin1Char('/') + f.file + QStringLiteral(": ") +
                                 f.measured);
                    // A finding with a milder verdict adds a line that no expected list contains,
                    // so the comparison fails without a separate check.
                    if (f.verdict != Verdict::refuse)
                        found.append(QStringLiteral("not refused"));
                }
            }
            std::ranges::sort(found);
            return found;
        };
        convert();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(stale(), QStringList());

        // Every file of a source, the platforms' CSVs aside.
        QMap<QString, QStringList> delivered; // by base name
        // Taken from the report of the current delivery, so the expected lists follow whatever
        // each platform is given. The name is cut at its first dot, which puts the different
        // formats of one source under one key.
        for (const JudgedFile& judged : check_delivery(art).files) {
            if (!judged.file.endsWith(QStringLiteral(".csv")))
                delivered[judged.file.section(QLatin1Char('.'), 0, 0)].append(
                    judged.platform + QLatin1Char('/') + judged.file);
        }
        QCOMPARE(delivered.keys(), (QStringList{"moon", "sun"}));
        // Guards the comparisons below: with too few files listed, they could pass while a
        // platform went unjudged.
        QVERIFY(delivered.value("sun").size() >= int(keys.size()));
        // Builds the list stale() should return when all the given files have the same fault. It
        // is sorted the same way, so the two can be compared directly.
        const auto each_with = [](const QStringList& files, const QString& measured) {
            QStringList lines;
            for (const QString& file : files)
                lines.append(file + QStringLiteral(": ") + measured);
            std::ranges::sort(lines);
            return lines;
        };

        write_sheet("New sun");
        // The delivered files still hold "Sheet sun". The moon's row was written again with the
        // same words, so none of its files may appear.
        QCOMPARE(stale(), each_with(delivered.value("sun"),
                                    "title \"Sheet sun\" where the sheet now gives \"New sun\""));

        // The moon's keywords come from the SVG itself.
        test_support::write_file(
            sources.at(1),
            svg_with_own_metadata("Own title", "Own description", {"own", "svg", "night"}));
        // Nothing has been converted since the sun's row changed, so its files are still stale and
        // are expected next to the moon's.
        QStringList expected = each_with(
            delivered.value("sun"), "title \"Sheet sun\" where the sheet now gives \"New sun\"");
        expected += each_with(delivered.value("moon"), "keywords differ (2 now 3, from the SVG)");
        // Two sorted lists put one behind the other aren't sorted as a whole, and stale() returns
        // a single sorted list.
        std::ranges::sort(expected);
        QCOMPARE(stale(), expected);

        convert();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(stale(), QStringList());

        // The quote opened in the sun's row is never closed, so the sheet is refused as a whole.
        test_support::write_file(sheet, header.toUtf8() + "sun.svg,\"Sun\r\n");
        const QStringList found = stale();
        // One finding for each delivered file, the moon's too, although the fault is in the sun's
        // row. The exact count also ensures that found.first() below has something to return.
        QCOMPARE(found.size(), delivered.value("sun").size() + delivered.value("moon").size());
        for (const QString& line : std::as_const(found))
            QVERIFY2(line.contains(QStringLiteral(": the metadata sheet cannot be read: metadata "
                                                  "sheet metadata.csv, line 2: ")),
                     qPrintable(line));
        // The check reuses the parser's message but leaves off its ending about the conversion,
        // which would be wrong here because no conversion was asked for. It also names the sheet
        // without its folder.
        QVERIFY2(!found.first().contains(QStringLiteral("nothing was converted")),
                 qPrintable(found.first()));
    }

    // What differs, field by field, and where the value now comes from.
    void metadata_difference_names_each_field_data() {
        QTest::addColumn<QString>("title");        // delivered
        QTest::addColumn<QStringList>("keywords"); // delivered
        QTest::addColumn<bool>("row");             // the sheet has a row (title "Sheet")
        QTest::addColumn<QString>("difference");
        const QStringList own{"a", "b"};
        // An empty difference means the file is current.
        QTest::newRow("current, from the SVG") << "Own" << own << false << "";
        QTest::newRow("current, from the sheet") << "Sheet" << own << true << "";
        // The file was delivered with the SVG's own title before the sheet gave another. The
        // keywords are not reported, as the sheet row leaves them to the SVG.
        QTest::newRow("title from the sheet")
            << "Own" << own << true << "title \"Own\" where the sheet now gives \"Sheet\"";
        QTest::newRow("no title delivered")
            << "" << own << false << "no title where the SVG now gives \"Own\"";
        // Order counts. With equal numbers of keywords the message names the first place that
        // differs, counted from 1, while lists of different length are reported by their counts.
        QTest::newRow("keyword order") << "Own" << QStringList{"b", "a"} << false
                                       << "keyword 1 is \"b\" where the SVG now gives \"a\"";
        QTest::newRow("two fields")
            << "Old" << QStringList{"a"} << false
            << "title \"Old\" where the SVG now gives \"Own\"; keywords differ (1 now 2, from "
               "the SVG)";
    }

    void metadata_difference_names_each_field() {
        QFETCH(QString, title);
        QFETCH(QStringList, keywords);
        QFETCH(bool, row);
        QFETCH(QString, difference);
        ArtworkMetadata own;
        own.title = QStringLiteral("Own");
        own.description = QStringLiteral("Words");
        own.keywords = {QStringLiteral("a"), QStringLiteral("b")};
        own.creator = QStringLiteral("Ada");
        // The row gives a title and nothing else, so the other fields have to be compared with the
        // SVG's own.
        SheetRow sheet_row;
        sheet_row.file = QStringLiteral("art.svg");
        sheet_row.title = QStringLiteral("Sheet");
        // The delivered metadata starts out equal to the SVG's, so the description never differs,
        // and what is reported comes from the title and keywords of the table.
        ArtworkMetadata delivered = own;
        delivered.title = title;
        delivered.keywords = keywords;
        delivered.creator = QStringLiteral("someone else"); // never judged
        QCOMPARE(metadata_difference(delivered, own, row ? &sheet_row : nullptr), difference);
    }

    // Adobe Stock's limits: a title of at most 70 characters without commas,
    // cut at a word; the first 49 keywords (the check's limit too); no row
    // for a name longer than 30
    // characters. Each is a warning on the CSV; a CSV that no longer says what
    // the files hold is refused.
    void adobe_stock_limits_are_applied_and_judged() {
        QTemporaryDir dir;
        // The start is 31 characters and each addition 11, so six additions are needed to pass 90
        // and the title ends up 97 long. That is far over the limit, and the comma near the start
        // has to go as well.
        QString title = QStringLiteral("Sunrise, over the quiet harbour");
        while (title.size() < 90)
            title += QStringLiteral(" with boats");
        QStringList keywords;
        for (int i = 1; i <= 60; ++i)
            keywords.append(QStringLiteral("word%1").arg(i));
        // 41 characters with the extension.
        const QString long_name = QStringLiteral("a-name-of-more-than-thirty-characters.svg");
        QStringList sources{dir.filePath(QStringLiteral("harbour.svg")), dir.filePath(long_name)};
        for (const QString& source : sources)
            test_support::write_file(source, svg_with_own_metadata(title, "", keywords));
        const QString root = dir.filePath(QStringLiteral("Microstock_Ready"));
        ConversionWorker worker(sources, root, {QStringLiteral("adobestock")}, 1, false);
        const test_support::RunResult result = test_support::run_to_end(worker);
        QVERIFY2(result.finished, qPrintable(result.error));

        const QString csv = root + QStringLiteral("/AdobeStock/adobestock-metadata.csv");
        const QList<QStringList> rows = csv_rows(csv);
        // The header and the harbour. The file with the long name is delivered but gets no row.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1][0], QStringLiteral("harbour.svg"));
        // Without the comma the first part is 30 characters. Three times " with boats" makes 63
        // and " with" makes 68, while " boats" would make 74.
        QCOMPARE(rows[1][1], QStringLiteral("Sunrise over the quiet harbour with boats with boats "
                                            "with boats with")); // 68: the next word would pass 70
        QCOMPARE(rows[1][2], keywords.first(49).join(QStringLiteral(", ")));

        PreflightReport report = check_delivery(dir.path());
        QStringList found = findings_of(report, QStringLiteral("adobestock-metadata.csv"));
        // One finding for each limit: the name left out, the title shortened and the keywords cut
        // from 60 to 49.
        QCOMPARE(found.size(), 3);
        QVERIFY2(found[0].startsWith("adobestock.metadata_file_limits: no row for " + long_name),
                 qPrintable(found[0]));
        QVERIFY(found[1].startsWith("adobestock.metadata_file_limits: the title of"));
        QVERIFY(found[2].startsWith("adobestock.metadata_file_limits: the keywords of"));
        // Findings on other files may have any verdict. For the CSV it has to be a warning, since
        // the run itself shortened these values and the delivery is still usable.
        for (const PreflightFinding& finding : report.findings)
            QVERIFY(finding.file != QLatin1String("adobestock-metadata.csv") ||
                    finding.verdict == Verdict::warn);

        // Edited by hand, the row no longer says what the file holds.
        QByteArray bytes = test_support::read_file(csv);
        // The CSV alone is edited. The delivered SVG still holds the old title, which is what the
        // check compares the row with.
        bytes.replace("Sunrise over", "Sunset over");
        test_support::write_file(csv, bytes);
        report = check_delivery(dir.path());
        found = findings_of(report, QStringLiteral("adobestock-metadata.csv"));
        // contains() on a string list looks for a whole entry, so this compares the complete text
        // of the finding. The warnings about the limits may stand beside it.
        QVERIFY2(found.contains("adobestock.metadata_file: line 2: Title of harbour.svg differ "
                                "from the metadata embedded in it"),
                 qPrintable(found.join('\n')));
    }

    // The check's judgement of a metadata file, on bytes: each fault of the
    // format and of the rows.
    void judges_the_format_and_the_rows_data() {
        // The finding is the beginning of the expected text. An empty one means that the bytes are
        // accepted.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("finding");
        const QByteArray h = "Filename,Title,Keywords,Category,Releases\r\n";
        QTest::newRow("as written") << h + "a.svg,A,\"k1, k2\",,\r\nb.svg,B,,,\r\n" << QString();
        // There are no rows either, but a wrong header is reported on its own, without a further
        // finding for each file that lacks a row.
        QTest::newRow("a header of its own")
            << QByteArray("Filename,Title,Keywords\r\n") << "line 1: the header is";
        // The open quote swallows the rest of the bytes, so no row for b.svg can be seen. The
        // fault in the quoting is again the single finding.
        QTest::newRow("bad quoting") << h + "a.svg,\"A,,,\r\n"
                                     << "line 2: a quoted field";
        // A row with the wrong number of fields still counts as a row for its file: a.svg is not
        // reported as missing on top of it.
        QTest::newRow("a missing field") << h + "a.svg,A,\"k1, k2\",\r\nb.svg,B,,,\r\n"
                                         << "line 2: 4 fields";
        // A missing row has no line to point at, so this text names none.
        QTest::newRow("a row missing") << h + "a.svg,A,\"k1, k2\",,\r\n"
                                       << "no row for b.svg";
        QTest::newRow("a second row")
            << h + "a.svg,A,\"k1, k2\",,\r\nb.svg,B,,,\r\na.svg,A,\"k1, k2\",,\r\n"
            << "line 4: a second row for a.svg";
        QTest::newRow("a file not delivered")
            << h + "a.svg,A,\"k1, k2\",,\r\nb.svg,B,,,\r\nc.svg,C,,,\r\n"
            << "line 4: a row for c.svg, which is not delivered here";
        QTest::newRow("keywords changed") << h + "a.svg,A,k1,,\r\nb.svg,B,,,\r\n"
                                          << "line 2: Keywords of a.svg differ";
    }

    void judges_the_format_and_the_rows() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, finding);
        ArtworkMetadata a;
        a.title = QStringLiteral("A");
        a.keywords = {QStringLiteral("k1"), QStringLiteral("k2")};
        ArtworkMetadata b;
        b.title = QStringLiteral("B");
        // The two files that the rows are compared with. Neither has a description, and b.svg has
        // no keywords, so its cell is expected to be empty.
        const QList<DeliveredReading> delivered{{{QStringLiteral("a.svg"), a}, true},
                                                {{QStringLiteral("b.svg"), b}, true}};
        // The format is fetched by the platform's key and dereferenced at once, so the key has to
        // be one that has a metadata format.
        const PlatformMetadataFormat& adobe = *platform_metadata_format("adobestock");
        // What the run writes is what the check accepts.
        QCOMPARE(platform_metadata_csv(adobe, {delivered[1].file, delivered[0].file}),
                 h_rows_as_written());
        // The check works on the bytes and the readings it is handed, so each fault can be tried
        // without a delivery on disk.
        const QList<MetadataFileFinding> found =
            judge_platform_metadata_file(adobe, bytes, delivered);
        if (finding.isEmpty()) {
            QCOMPARE(found.size(), 0);
            return;
        }
        // Exactly one finding: a fault must not bring others along that only follow from it.
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().rule_id, "adobestock.metadata_file");
        QVERIFY2(found.first().measured.startsWith(finding), qPrintable(found.first().measured));
    }

  private:
    // The same bytes as the row "as written" in the table, so what the writer makes and what the
    // check accepts are held to one text. It stands outside the slots, as Qt Test would run it as
    // a test otherwise.
    static QByteArray h_rows_as_written() {
        return "Filename,Title,Keywords,Category,Releases\r\na.svg,A,\"k1, "
               "k2\",,\r\nb.svg,B,,,\r\n";
    }
};

// Starts the tests without a graphical application, so they also run on a machine with no display.
// The moc file has to be included because a class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestMetadataSheet)
#include "tst_metadata_sheet.moc"
