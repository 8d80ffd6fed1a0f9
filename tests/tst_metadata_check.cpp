// The platforms' metadata rules on deliveries the real writers made: the
// built quorvane-batch converts two SVGs for every platform and checks them,
// ExifTool and the check's own probe read the files back.

#include "test_support.h"

#include "base/native_path.h"
#include "check/metadata_check.h"
#include "check/metadata_probe.h"
#include "writers/zip_packer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

using quorvane::is_metadata_rule;
using quorvane::judge_metadata;
using quorvane::MetadataFinding;
using quorvane::MetadataReading;
using quorvane::path_from_native;
using quorvane::read_delivered_metadata;

namespace {

// Goes into the SVG and is compared with what comes back. It is plain ASCII and non-empty, so it
// adds no findings of its own. title_characters() has a local of the same name, which hides this
// one there.
const QString description = QStringLiteral("A red square on a clear ground.");

// 262 characters, some of them two and three bytes long in UTF-8, so that
// IPTC's 64 bytes end inside a character unless cut with care.
QString long_title() {
    // These 27 characters stand at the front so that the accent and the four Japanese characters
    // fall within the first 40, the part the check quotes in its findings.
    QString title = QStringLiteral("Café terrace at night, 東京の夜");
    // Each word adds seven characters including its space, so 34 rounds take the title from 27 to
    // 265, and the cut below brings it back to 262.
    for (int i = 0; title.size() < 262; ++i)
        title += i % 2 ? QStringLiteral(" étoile") : QStringLiteral(" street");
    // A trailing space would be trimmed when the SVG is read, and the title would no longer match
    // this string. With the present words the cut leaves "éto" at the end, so the replacement
    // matters only if the words or the length change.
    title.truncate(262);
    if (title.endsWith(QLatin1Char(' ')))
        title[261] = QLatin1Char('x');
    return title;
}

// Gives "motif 01" to "motif 60". They are all different, since repeated keywords are dropped on
// reading and would lower the count. At eight bytes each they also fit IPTC's keyword length
// uncut. Sixty is over the limits of 50, 49 and 25 that the expected warnings name.
QStringList sixty_keywords() {
    QStringList keywords;
    for (int i = 1; i <= 60; ++i)
        keywords.append(QStringLiteral("motif %1").arg(i, 2, 10, QLatin1Char('0')));
    return keywords;
}

// Puts the texts into the XML as they are, without escaping, so the title and keywords passed in
// mustn't contain an ampersand or an opening angle bracket.
QByteArray svg_with_metadata(const QString& title, const QStringList& keywords) {
    QString items;
    for (const QString& keyword : keywords)
        items += QStringLiteral("<rdf:li>%1</rdf:li>").arg(keyword);
    // The three values are filled in by one call to arg(), so a percent sign followed by a digit
    // inside a text wouldn't be taken for a placeholder. The rectangle covers only the left half,
    // leaving the rest of the ground clear.
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" "
               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
               "xmlns:cc=\"http://creativecommons.org/ns#\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" width=\"1000\" height=\"1000\" "
               "viewBox=\"0 0 1000 1000\"><metadata><rdf:RDF><cc:Work rdf:about=\"\">"
               "<dc:title>%1</dc:title><dc:description>%2</dc:description>"
               "<dc:subject><rdf:Bag>%3</rdf:Bag></dc:subject></cc:Work></rdf:RDF></metadata>"
               "<rect x=\"0\" y=\"0\" width=\"500\" height=\"1000\" fill=\"#ff0000\"/></svg>\n")
        .arg(title, description, items)
        .toUtf8();
}

// Works from the folder of the running test, not from the current directory, so the test can be
// started from anywhere. It needs an application object to exist already.
QString batch_program() {
    // The build tree holds tests/ and batch/ side by side.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../batch/quorvane-batch"));
}

// A value ExifTool prints either alone or as a list, as a list.
QStringList texts(const QJsonValue& value) {
    // Keywords arrive as an array when there are several and as a bare text when there is one;
    // both end up as a list, in the file's order.
    if (value.isArray()) {
        QStringList list;
        for (const QJsonValue& item : value.toArray())
            list.append(item.toVariant().toString());
        return list;
    }
    // Covers a tag that is absent, so comparing its size or content fails cleanly instead of
    // matching an empty text.
    if (value.isUndefined() || value.isNull())
        return {};
    return {value.toVariant().toString()};
}

// Copies a file to a name of the given bytes inside folder.
QString copy_to_native_name(const QString& from, const QString& folder, const QByteArray& name) {
    // Carries the raw bytes inside a QString, and native_path() turns them back when the file is
    // opened. A name that isn't valid UTF-8 can travel through QString parameters this way.
    const QString to = folder + QLatin1Char('/') + path_from_native(name);
    // Called without an error code, so a failed copy throws, as does a target that exists already.
    // The callers use a fresh folder for each row.
    std::filesystem::copy_file(std::filesystem::path(quorvane::native_path(from).toStdString()),
                               std::filesystem::path(quorvane::native_path(to).toStdString()));
    return to;
}

} // namespace

// Most tests here only read what one run of the batch program left in dir_, so they must not
// change those files; a test that has to modify one works on a copy. The last three pairs don't
// need the deliveries: they hand small files or made-up readings directly to the probe and the
// rules.
class TestMetadataCheck : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();

    void warnings_per_platform_data();
    void warnings_per_platform();
    void probe_reads_every_deliverable_data();
    void probe_reads_every_deliverable();
    void exiftool_reads_what_the_probe_reads_data();
    void exiftool_reads_what_the_probe_reads();
    void probe_falls_back_to_iptc();
    void probe_opens_names_by_their_bytes_data();
    void probe_opens_names_by_their_bytes();
    void unreadable_metadata_is_reported_data();
    void unreadable_metadata_is_reported();
    void file_names_data();
    void file_names();
    void title_characters_data();
    void title_characters();

  private:
    // Takes a path such as "Canva/long_title.png", with the platform's folder first, and places it
    // below the output folder the batch program creates inside its input folder.
    QString ready(const QString& relative) const {
        return dir_.path() + QStringLiteral("/Microstock_Ready/") + relative;
    }

    // Holds the SVGs and the deliveries made from them, and has to last as long as the test object
    // because nearly every test reads from it.
    QTemporaryDir dir_;
    // The same texts go into the SVG and into the comparisons. Both functions give the same result
    // on each call, so the data slots can call long_title() and still agree with this copy.
    QString title_ = long_title();
    QStringList keywords_ = sixty_keywords();
    QList<QJsonObject> findings_; // the check's metadata findings on the delivery
};

// One run for every test: converting for eight platforms is the slow part.
void TestMetadataCheck::initTestCase() {
    QVERIFY(dir_.isValid());
    // Stops with a hint on what to build, where starting an absent program would only give a vague
    // process error.
    QVERIFY2(
        QFileInfo(batch_program()).isExecutable(),
        qPrintable(QStringLiteral("build the quorvane-batch target first: ") + batch_program()));
    // Two opposite inputs: this one has more title and keywords than several platforms accept, the
    // other one has no metadata at all. Between them they bring out the "too much" and the "none"
    // warnings.
    test_support::write_file(dir_.path() + QStringLiteral("/long_title.svg"),
                             svg_with_metadata(title_, keywords_));
    test_support::write_file(dir_.path() + QStringLiteral("/bare.svg"),
                             test_support::simple_svg(1000, 1000));

    QProcess process;
    process.start(batch_program(), {QStringLiteral("--all"), QStringLiteral("--check"),
                                    QStringLiteral("--json"), dir_.path()});
    // Allows ten minutes for the run. On a timeout the program is killed and waited for, so it
    // isn't still running when its QProcess is destroyed.
    if (!process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished();
        QFAIL("quorvane-batch did not end");
    }
    // At scale 1 some size rules refuse files (exit 3); metadata never does.
    QVERIFY2(process.exitCode() == 0 || process.exitCode() == 3,
             process.readAllStandardError().constData());
    const QByteArray out = process.readAllStandardOutput();
    // Finds the first brace that opens a line; adding one skips the line break before it. If there
    // is no log and the JSON starts at the first byte, indexOf() gives -1 and the sum 0, which
    // keeps the whole output.
    const QByteArray json = out.mid(out.indexOf("\n{") + 1); // the run's log comes first
    QJsonParseError error;
    const QJsonObject report = QJsonDocument::fromJson(json, &error).object();
    // Prints the full output on failure, as the usual cause would be other text around the JSON.
    QVERIFY2(error.error == QJsonParseError::NoError, out.constData());
    // Guards the rest of the tests: a platform left out of the run would have no findings and
    // could pass as one without warnings.
    QCOMPARE(report[QStringLiteral("platforms")].toArray().size(), 8);
    for (const QJsonValue& value : report[QStringLiteral("findings")].toArray()) {
        // The report also lists findings on size and format; only those whose rule is about
        // metadata are kept for the comparison.
        if (is_metadata_rule(value[QStringLiteral("rule_id")].toString()))
            findings_.append(value.toObject());
    }
}

// Each expected entry is one finding written as a single line, with two spaces between its four
// parts. An empty list is a statement as well: neither SVG may lead to a metadata warning on that
// platform.
void TestMetadataCheck::warnings_per_platform_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("expected"); // "file  rule  measured  limit"
    // Quotes the first 40 characters of the title and then three dots. Taking them from
    // long_title() keeps the expectation in step with the text in the SVG.
    const QString title_measured =
        QStringLiteral("262 characters (\"%1...\")").arg(long_title().left(40));
    // The bare file lacks both title and keywords, and each is reported by itself. For the long
    // title each odd character is named once, though é comes back in every "étoile". Its 262
    // characters bring no warning about length here.
    QTest::newRow("Shutterstock")
        << "Shutterstock"
        << QStringList{"bare.eps  shutterstock.title  no title  a title",
                       "bare.eps  shutterstock.keywords  no keywords  7-50 keywords",
                       "long_title.eps  shutterstock.title_characters  \"" + long_title().left(40) +
                           "...\" holds \"é\", \"東\", \"京\", \"の\", \"夜\"  English in plain "
                           "letters, digits and punctuation (ASCII)",
                       "long_title.eps  shutterstock.keywords  60 keywords  7-50 keywords"};
    // Sixty is Vectorstock's own maximum.
    QTest::newRow("Vectorstock") << "Vectorstock" << QStringList();
    QTest::newRow("PNGTree") << "PNGTree" << QStringList();
    QTest::newRow("Dreamstime") << "Dreamstime" << QStringList();
    // Both limits are maximums, so 262 characters and 60 keywords exceed them, while the bare file
    // stays without a warning.
    QTest::newRow("AdobeStock")
        << "AdobeStock"
        << QStringList{"long_title.svg  adobestock.title  " + title_measured + "  <= 70 characters",
                       "long_title.svg  adobestock.keywords  60 keywords  <= 49 keywords"};
    // One finding covers all three absent texts. There is no upper limit in it, so the long title
    // and its 60 keywords pass.
    QTest::newRow("Canva") << "Canva"
                           << QStringList{"bare.png  canva.metadata  no title, no description, no "
                                          "keywords  title, description and keywords"};
    // The same two kinds of finding as for AdobeStock, with other limits: 100 characters and 25
    // keywords.
    QTest::newRow("MiriCanvas")
        << "MiriCanvas"
        << QStringList{"long_title.svg  miricanvas.title  " + title_measured +
                           "  <= 100 characters",
                       "long_title.svg  miricanvas.keywords  60 keywords  <= 25 keywords"};
    QTest::newRow("Desainstock") << "Desainstock" << QStringList();
}

// Rebuilds the lines of the table from the findings collected in initTestCase() and compares them
// as a list, so an extra, absent or reordered finding fails the test.
void TestMetadataCheck::warnings_per_platform() {
    QFETCH(QString, platform);
    QFETCH(QStringList, expected);
    QStringList found;
    for (const QJsonObject& f : std::as_const(findings_)) {
        if (f[QStringLiteral("platform")].toString() != platform)
            continue;
        // The order of file, rule, measured value and limit has to match the way the expected
        // lines are written in the table.
        found.append(QStringList{
            f[QStringLiteral("file")].toString(), f[QStringLiteral("rule_id")].toString(),
            f[QStringLiteral("measured")].toString(), f[QStringLiteral("limit")].toString()}
                         .join(QStringLiteral("  ")));
        // Metadata findings only warn and never refuse a file, which is also why initTestCase()
        // can put down exit code 3 to other rules.
        QCOMPARE(f[QStringLiteral("verdict")].toString(), QStringLiteral("warn"));
        // The advice says what to do, where.
        QVERIFY(f[QStringLiteral("advice")].toString().contains(QStringLiteral("Inkscape")));
        QVERIFY(f[QStringLiteral("source")].toString().contains(QStringLiteral("https://")));
    }
    QCOMPARE(found, expected);
}

void TestMetadataCheck::probe_reads_every_deliverable_data() {
    QTest::addColumn<QString>("file");
    // Nine files for eight platforms, as Vectorstock receives both a JPEG and an EPS. The path
    // also serves as the row's name, so a failure shows at once which delivery it concerns.
    for (const char* file :
         {"Shutterstock/long_title.eps", "Vectorstock/long_title.jpg", "Vectorstock/long_title.eps",
          "PNGTree/long_title.zip", "Dreamstime/long_title.jpg", "AdobeStock/long_title.svg",
          "Canva/long_title.png", "MiriCanvas/long_title.svg", "Desainstock/long_title.jpg"})
        QTest::newRow(file) << QString::fromLatin1(file);
}

// The texts have to arrive whole in every format. For a JPEG this also shows that XMP is
// preferred, because the IPTC copy of the title is cut to 256 bytes. For the ZIP the probe has to
// reach the picture inside the archive.
void TestMetadataCheck::probe_reads_every_deliverable() {
    QFETCH(QString, file);
    const MetadataReading reading = read_delivered_metadata(ready(file));
    QCOMPARE(reading.error, QString());
    QCOMPARE(reading.metadata.title, title_);
    QCOMPARE(reading.metadata.description, description);
    QCOMPARE(reading.metadata.keywords, keywords_);
}

// One file for each kind of image container; only the JPEG is expected to have IPTC tags next to
// its XMP.
void TestMetadataCheck::exiftool_reads_what_the_probe_reads_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("iptc");
    QTest::newRow("EPS") << "Shutterstock/long_title.eps" << false;
    QTest::newRow("JPEG") << "Dreamstime/long_title.jpg" << true;
    QTest::newRow("PNG") << "Canva/long_title.png" << false;
}

// Compares two independent readers with the original texts and not just with each other, so an
// error they had in common would still be noticed.
void TestMetadataCheck::exiftool_reads_what_the_probe_reads() {
    QFETCH(QString, file);
    QFETCH(bool, iptc);
    REQUIRE_TOOL(exiftool, "exiftool");
    QProcess process;
    process.start(exiftool,
                  {QStringLiteral("-j"), QStringLiteral("-G1"), QStringLiteral("-a"), ready(file)});
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    const QJsonObject tags =
        QJsonDocument::fromJson(process.readAllStandardOutput()).array().at(0).toObject();
    const auto tag = [&](const char* name) { return texts(tags.value(QLatin1String(name))); };

    const MetadataReading reading = read_delivered_metadata(ready(file));
    QCOMPARE(tag("XMP-dc:Title"), QStringList{title_});
    QCOMPARE(tag("XMP-dc:Subject"), keywords_);
    QCOMPARE(reading.metadata.title, title_);
    QCOMPARE(reading.metadata.keywords, keywords_);
    if (iptc) {
        const QStringList object_name = tag("IPTC:ObjectName");
        // Has to be checked before object_name[0] is used below, as the list is empty if the tag
        // is absent.
        QCOMPARE(object_name.size(), 1);
        // Together with the next check this allows 61 to 64 bytes: no more than the dataset holds,
        // and no more lost than cutting back to a whole character explains.
        QVERIFY(object_name[0].toUtf8().size() <= 64);
        QVERIFY(object_name[0].toUtf8().size() > 60); // cut at the last whole character
        // Shows that the shortened text is a true beginning of the title. A character split in two
        // would be decoded as something else and fail here.
        QVERIFY(title_.startsWith(object_name[0]));
        QCOMPARE(tag("IPTC:Keywords"), keywords_);
    }
}

// Without XMP the IIM datasets are read: the title from Headline (256 bytes),
// the keywords in their order.
void TestMetadataCheck::probe_falls_back_to_iptc() {
    REQUIRE_TOOL(exiftool, "exiftool");
    QTemporaryDir copy;
    QVERIFY(copy.isValid());
    // ExifTool changes the file in place, so it gets a copy; the delivery itself is read by other
    // tests that rely on its XMP.
    const QString file = copy.path() + QStringLiteral("/iptc_only.jpg");
    QVERIFY(QFile::copy(ready(QStringLiteral("Dreamstime/long_title.jpg")), file));
    QProcess process;
    // An empty value for XMP:all deletes the whole XMP block and leaves the IPTC data alone.
    // -overwrite_original keeps ExifTool from leaving a backup beside the file.
    process.start(exiftool,
                  {QStringLiteral("-overwrite_original"), QStringLiteral("-XMP:all="), file});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);

    const MetadataReading reading = read_delivered_metadata(file);
    QCOMPARE(reading.error, QString());
    // Allows 253 to 256 bytes. The lower bound also shows which dataset was used, as a title taken
    // from ObjectName would have 64 bytes at most.
    QVERIFY(reading.metadata.title.toUtf8().size() <= 256);
    QVERIFY(reading.metadata.title.toUtf8().size() > 252);
    QVERIFY(title_.startsWith(reading.metadata.title));
    QCOMPARE(reading.metadata.description, description);
    // The keywords are short enough to be stored uncut, so nothing is lost from them when XMP is
    // gone.
    QCOMPARE(reading.metadata.keywords, keywords_);
}

void TestMetadataCheck::probe_opens_names_by_their_bytes_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("name");
    // The byte 0xe9 is é in Latin-1, but alone before a dot it isn't valid UTF-8. Such names exist
    // on Linux, where a file name is just a row of bytes. The three rows cover JPEG, ZIP and SVG.
    QTest::newRow("JPEG") << "Dreamstime/long_title.jpg" << QByteArray("caf\xe9.jpg");
    QTest::newRow("ZIP") << "PNGTree/long_title.zip" << QByteArray("caf\xe9.zip");
    QTest::newRow("SVG") << "AdobeStock/long_title.svg" << QByteArray("caf\xe9.svg");
}

void TestMetadataCheck::probe_opens_names_by_their_bytes() {
    QFETCH(QString, file);
    QFETCH(QByteArray, name);
    QTemporaryDir copy;
    QVERIFY(copy.isValid());
    // The path holds the bytes in encoded form, so it has to go through native_path() before it is
    // given to the file system directly.
    const QString path = copy_to_native_name(ready(file), copy.path(), name);
    // The reading is taken and the file removed before the first comparison, because a failing
    // QCOMPARE returns from the method at once and would leave the file behind.
    const MetadataReading reading = read_delivered_metadata(path);
    // QTemporaryDir cannot name it to remove it.
    std::filesystem::remove(std::filesystem::path(quorvane::native_path(path).toStdString()));
    QCOMPARE(reading.error, QString());
    QCOMPARE(reading.metadata.title, title_);
    QCOMPARE(reading.metadata.keywords, keywords_);
}

void TestMetadataCheck::unreadable_metadata_is_reported_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // A piece of text the message has to contain. An empty one matches any message, so those rows
    // only ask that some error is reported.
    QTest::addColumn<QString>("error");
    QTest::newRow("not an image") << "junk.jpg" << QByteArray("not an image at all") << "";
    QTest::newRow("empty EPS") << "empty.eps" << QByteArray() << "";
    QTest::newRow("not a ZIP") << "junk.zip" << QByteArray("PK but no archive") << "ZIP";
    // The bytes column isn't used for this row; the test recognises the name and builds a real
    // archive, because the point is a ZIP that opens but has the wrong content.
    QTest::newRow("ZIP without PNG") << "eps_only.zip" << QByteArray() << "holds no PNG";
}

// Exiv2 and libzip refuse, the check says so once, and nothing throws.
void TestMetadataCheck::unreadable_metadata_is_reported() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.path() + QLatin1Char('/') + name;
    if (name == QLatin1String("eps_only.zip")) {
        // One line of EPS header is enough, since the archive is searched for a PNG and the file
        // only has to be something else.
        const QString eps = folder.path() + QStringLiteral("/a.eps");
        test_support::write_file(eps, "%!PS-Adobe-3.0 EPSF-3.0\n");
        test_support::write_file(path, QByteArray());
        quorvane::write_zip(path, {eps});
    } else {
        test_support::write_file(path, bytes);
    }
    const MetadataReading reading = read_delivered_metadata(path);
    // Checked by itself because the empty text in some rows would also be found in an empty error.
    QVERIFY(!reading.error.isEmpty());
    QVERIFY2(reading.error.contains(error), qPrintable(reading.error));
    // The message ends up in a report next to the file's name, so the folder it was read from must
    // not be part of it.
    QVERIFY2(!reading.error.contains(folder.path()), qPrintable(reading.error));

    // Shutterstock normally warns about an absent title and absent keywords. A file that couldn't
    // be read has neither, and the single finding shows that the read error takes the place of
    // those warnings.
    const QList<MetadataFinding> findings =
        judge_metadata(QStringLiteral("shutterstock"), name, reading);
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings[0].rule_id, "delivery.metadata");
    // The reader's message is passed on word for word as the measured value, so the reason is not
    // lost on the way to the report.
    QCOMPARE(findings[0].measured, reading.error);
}

void TestMetadataCheck::file_names_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("measured"); // empty: the name passes
    // Suggestions in the rows end in .svg although the deliveries are .eps files.
    QTest::addColumn<QString>("suggested");
    QTest::newRow("letters, digits, underscore") << "shutterstock"
                                                 << "Art_2024_v2.eps"
                                                 << ""
                                                 << "";
    QTest::newRow("space") << "shutterstock"
                           << "my art.eps"
                           << "\"my art\" holds space"
                           << "my_art.svg";
    QTest::newRow("accented letter") << "shutterstock"
                                     << "café.eps"
                                     << "\"café\" holds \"é\""
                                     << "caf_.svg";
    // A run of refused characters becomes a single underscore: "a-b (1)-(2)" turns into
    // "a_b_1_2_", with " (" and ")-(" giving one each. The measured text still names the hyphen
    // and the brackets once, in the order they first appear, and writes the space as a word
    // because it would be hard to see in quotes.
    QTest::newRow("punctuation, each named once")
        << "shutterstock"
        << "a-b (1)-(2).eps"
        << "\"a-b (1)-(2)\" holds \"-\", space, \"(\", \")\""
        << "a_b_1_2_.svg";
    // Both characters are refused and stand side by side, so the suggested name shrinks to one
    // underscore.
    QTest::newRow("other script") << "shutterstock"
                                  << "日本.eps"
                                  << "\"日本\" holds \"日\", \"本\""
                                  << "_.svg";
    // The emoji takes two units in a QString but has to be reported as one character; taking the
    // units singly would give two unreadable halves.
    QTest::newRow("emoji, one character") << "shutterstock"
                                          << "art\U0001F600.eps"
                                          << "\"art\U0001F600\" holds \"\U0001F600\""
                                          << "art_.svg";
    // The stray byte is reported by its value, since it isn't a character in UTF-8, while the
    // quoted name shows it as é so that the file can be recognised.
    QTest::newRow("not UTF-8") << "shutterstock" << path_from_native("caf\xe9.eps")
                               << "\"café\" holds byte 0xe9"
                               << "caf_.svg";
    // Only Shutterstock publishes a rule on the characters of names.
    QTest::newRow("Adobe Stock") << "adobestock"
                                 << "my art.svg"
                                 << ""
                                 << "";
}

void TestMetadataCheck::file_names() {
    QFETCH(QString, platform);
    QFETCH(QString, name);
    QFETCH(QString, measured);
    QFETCH(QString, suggested);
    // Title, description and 20 keywords satisfy the other rules of both platforms in the table,
    // so a finding can only come from the file name.
    MetadataReading reading;
    reading.metadata.title = QStringLiteral("A title");
    reading.metadata.description = description;
    reading.metadata.keywords = sixty_keywords().mid(0, 20);
    const QList<MetadataFinding> findings = judge_metadata(platform, name, reading);
    // No measured text means no finding at all, and returning here keeps findings[0] below from
    // being read out of an empty list.
    if (measured.isEmpty()) {
        QCOMPARE(findings.size(), 0);
        return;
    }
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings[0].rule_id, "shutterstock.file_name");
    QCOMPARE(findings[0].measured, measured);
    // Searches in the advice and not for the whole sentence, so its wording can change as long as
    // the proposed name stays in it.
    QVERIFY2(findings[0].advice.contains(suggested), qPrintable(findings[0].advice));
}

// Rows give a title and a description together because the rule looks at the description only when
// the title is empty. The first row shows this from the other side: its description has accents,
// but the ASCII title is present, so nothing is reported.
void TestMetadataCheck::title_characters_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("measured");  // empty: the title passes
    QTest::addColumn<QString>("suggested"); // empty: no plain spelling is offered
    // A plain question mark is no "special letter".
    QTest::newRow("ASCII punctuation") << "shutterstock"
                                       << "Why? Cats & dogs: 50% off! ~(#1)"
                                       << "Çà"
                                       << ""
                                       << "";
    // The final é of "brûlée" isn't listed again, since "Café" has already named it. Each of these
    // letters is a base letter with a mark, so a plain spelling can be offered by dropping the
    // marks.
    QTest::newRow("accents, each named once, in order")
        << "shutterstock"
        << "Café in Århus, crème brûlée"
        << ""
        << "\"Café in Århus, crème brûlée\" holds \"é\", \"Å\", \"è\", \"û\""
        << "(e.g. \"Cafe in Arhus, creme brulee\")";
    // In Unicode ø doesn't decompose into an o and a mark, so dropping marks can't turn it into
    // ASCII and no spelling is suggested.
    QTest::newRow("letters without a base letter") << "shutterstock"
                                                   << "Smørrebrød"
                                                   << ""
                                                   << "\"Smørrebrød\" holds \"ø\""
                                                   << "";
    // One character that can't be written plainly is enough to withhold the suggestion; a title
    // with the others removed would no longer say the same.
    QTest::newRow("other script and emoji") << "shutterstock"
                                            << "東京 \U0001F600"
                                            << ""
                                            << "\"東京 \U0001F600\" holds \"東\", \"京\", "
                                               "\"\U0001F600\""
                                            << "";
    // U+200B has no width, so in quotes it would look like nothing; it is named by its code point.
    // The curly apostrophe can be seen and is quoted as it is.
    QTest::newRow("typographic apostrophe, unseen space")
        << "shutterstock"
        << "Artist\u2019s\u200Bmark"
        << ""
        << "\"Artist\u2019s\u200Bmark\" holds \"\u2019\", U+200B"
        << "";
    // Shutterstock takes the description as the title when there is none.
    QTest::newRow("description in place of the title")
        << "shutterstock"
        << ""
        << "Fête"
        << "no title; the description \"Fête\" holds \"ê\""
        << "(e.g. \"Fete\")";
    QTest::newRow("other platform") << "adobestock"
                                    << "Café"
                                    << ""
                                    << ""
                                    << "";
}

void TestMetadataCheck::title_characters() {
    QFETCH(QString, platform);
    QFETCH(QString, title);
    // Hides the file-level description inside this method, so the reading gets the row's text,
    // which is empty in several rows.
    QFETCH(QString, description);
    QFETCH(QString, measured);
    QFETCH(QString, suggested);
    MetadataReading reading;
    reading.metadata.title = title;
    reading.metadata.description = description;
    reading.metadata.keywords = sixty_keywords().mid(0, 20);
    QList<MetadataFinding> findings;
    // Keeps only the rule under test. A row without a title also breaks the rule that asks for
    // one, and that finding would upset the count below.
    for (const MetadataFinding& found :
         judge_metadata(platform, QStringLiteral("art.eps"), reading)) {
        if (QLatin1String(found.rule_id) == QLatin1String("shutterstock.title_characters"))
            findings.append(found);
    }
    if (measured.isEmpty()) {
        QCOMPARE(findings.size(), 0);
        return;
    }
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings[0].measured, measured);
    // An empty suggestion would be found in any advice, so its absence is tested through the
    // "e.g." that introduces a proposed spelling.
    if (suggested.isEmpty())
        QVERIFY2(!findings[0].advice.contains(QStringLiteral("e.g.")),
                 qPrintable(findings[0].advice));
    else
        QVERIFY2(findings[0].advice.contains(suggested), qPrintable(findings[0].advice));
    // initTestCase() filters the report with this function, so a rule it didn't recognise would
    // silently drop out of the platform comparison.
    QVERIFY(is_metadata_rule(QString::fromLatin1(findings[0].rule_id)));
}

// Creates a QCoreApplication without a display, which batch_program() needs in order to find the
// folder of the running test.
QTEST_GUILESS_MAIN(TestMetadataCheck)
#include "tst_metadata_check.moc"
