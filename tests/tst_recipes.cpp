// Every recipe through the worker's writers, on real libraries and a real
// Inkscape: the files each platform folder ends up with, the writers' log
// lines on their success and failure paths, and what a stop leaves behind.

#include "base/file_io.h"
#include "base/native_path.h"
#include "conversion/conversion_worker.h"
#include "conversion/svg_listing.h"
#include "test_support.h"
#include "writers/inkscape_screen.h"

#include <QDir>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using quorvane::ConversionWorker;
using quorvane::OutputPath;
using test_support::run_to_end;
using test_support::RunResult;

namespace {

// The corpus folder is fixed when the test is built, through the QUORVANE_BENCH_CORPUS macro.
// Tests copy drawings out of it into their own temporary folder before converting them, so a run's
// outputs land beside the copy and the corpus stays as it was.
const QString corpus = QStringLiteral(QUORVANE_BENCH_CORPUS);

// Artwork with a gradient, translucency and text, as illustration programs write it.
const QByteArray colour_artwork =
    test_support::read_file(QStringLiteral(QUORVANE_TEST_DATA "/colour_artwork.svg"));
// Lists folders and hidden entries as well as plain files, because the program's temporaries have
// names that start with a dot: an exact comparison with this list also proves that none was left.
// A folder that does not exist gives an empty list, just as an empty one does.
QStringList files_in(const QString& folder) {
    QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    // QDir's own order ignores case by default. Sorting again by plain string comparison gives the
    // order that expected lists get from their own sort(), so both sides agree.
    names.sort();
    return names;
}

// Asks the image's own header for its size without decoding the pixels. A file that is not there
// or not an image gives an invalid QSize, which equals none of the expected sizes.
QSize image_size(const QString& path) {
    QImageReader reader(path);
    return reader.size();
}

// Entry names of a ZIP, in archive order, as unzip lists them.
QStringList zip_entries(const QString& path) {
    // Option -Z1 makes unzip print bare entry names, one to a line, so splitting at the newlines
    // is enough. The program is looked up through PATH.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path});
    unzip.waitForFinished();
    return QString::fromUtf8(unzip.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The entries of a folder as the system names them, in bytes, sorted.
QList<QByteArray> raw_names(const QByteArray& folder) {
    // Goes through readdir rather than QDir because a name with bytes that are not UTF-8 would be
    // changed on its way into a QString. Both dot entries are dropped; everything else is kept,
    // whatever its kind. A folder that cannot be opened gives an empty list.
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        ::closedir(dir);
    }
    // Sorted by byte value, so capitals come before small letters: "Microstock_Ready" stands
    // before "caf\xe9.svg" in the source folder's listing, and expected lists must be written in
    // that order.
    std::sort(names.begin(), names.end());
    return names;
}

// The counterpart of raw_names() for contents: the path stays a byte string down to open(), so a
// file name that has no UTF-8 form can still be read. A file that cannot be opened gives empty
// bytes.
QByteArray read_native(const QByteArray& path) {
    QByteArray bytes;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[65536];
    // A read may return less than the buffer holds, so the loop appends what came and goes on
    // until read() gives 0 at the end of the file. An error, -1, ends it too and leaves what was
    // read so far.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, got);
    ::close(fd);
    return bytes;
}

// The four numbers of an EPS file's %%BoundingBox line.
QList<int> eps_bounding_box(const QString& path) {
    // Only the first 4096 bytes are searched, which keeps the PostScript body out of it. The key
    // "%%BoundingBox:" is 14 characters long, so mid(14) leaves the numbers, and simplified()
    // reduces the blanks between them to one each. "%%BoundingBox: 0 0 150 75" gives {0, 0, 150,
    // 75}; a head without the line gives an empty list, which fails a comparison with four
    // numbers.
    const QByteArray head = test_support::read_file(path).left(4096);
    for (const QByteArray& line : head.split('\n')) {
        if (line.startsWith("%%BoundingBox:")) {
            QList<int> box;
            for (const QByteArray& part : line.mid(14).simplified().split(' '))
                box << part.toInt();
            return box;
        }
    }
    return {};
}

// A worker whose writers are called directly on this thread, logging into lines.
struct DirectWorker {
    // The worker gets no sources and no platforms, since its thread is not started: a test calls a
    // single writer itself. The direct connection appends each line before the writer goes on, so
    // lines is complete when the call returns. The slot holds this object's address, so the object
    // must stay where it was made. Tests create the platform folder under output_dir first.
    DirectWorker(const QString& output_dir, int scale = 1, bool square = false)
        : worker({}, output_dir, {}, scale, square) {
        QObject::connect(
            &worker, &ConversionWorker::log_update, &worker,
            [this](const QString& line) { lines << line; }, Qt::DirectConnection);
    }
    ConversionWorker worker;
    QStringList lines;
};

// A fake Inkscape that records its arguments and then behaves as told.
QString fake_inkscape(const QString& bin, const QByteArray& behaviour) {
    return test_support::write_fake_inkscape(
        bin, "printf '%s\\n' \"$@\" > \"${0%/*}/arguments\"\n" + behaviour);
}

// The output path after "-o" in a recorded argument list.
const QByteArray write_valid_eps =
    "for a; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n"
    "printf '%%!PS-Adobe-3.0 EPSF-3.0\\n%%%%BoundingBox: 0 0 1 1\\n' > \"$out\"\n";

} // namespace

// The tests work in two ways: run_to_end() takes a worker through a whole run with its signals,
// while DirectWorker calls one writer and looks at its log lines. Both find Inkscape through PATH,
// which is therefore the switch between the real program, a fake one and none.
class TestRecipes : public QObject {
    Q_OBJECT

  private:
    // PATH as it was before the first test, put back after every test, and the real Inkscape's
    // path, empty where it is not installed. Tests that need the real program skip themselves on
    // that empty path.
    QByteArray saved_path_;
    QString inkscape_;

    // Replaces PATH as a whole instead of taking one entry out, so every other program disappears
    // from it as well. A test that needs unzip or exiftool afterwards has to look up its full path
    // before this call. Given a folder with a fake Inkscape in it, the same call makes that fake
    // the one the worker finds.
    void hide_inkscape(const QString& empty_dir) { qputenv("PATH", QFile::encodeName(empty_dir)); }

  private slots:
    // The order counts: PATH is saved and the real Inkscape looked up here, before any test can
    // replace PATH, so inkscape_ cannot turn out to be a fake.
    void initTestCase() {
        saved_path_ = qgetenv("PATH");
        test_support::use_private_temporary_folder();
        inkscape_ = QStandardPaths::findExecutable(QStringLiteral("inkscape"));
    }
    // Qt Test calls this after every test function and every data row, failed and skipped ones
    // included, so a PATH changed by one row does not reach the next.
    void cleanup() { qputenv("PATH", saved_path_); }

    // Scale 3 shows that the factor reaches every size and log line, and the square row that the
    // fixed 1000 x 1000 px frame takes its place.
    void every_platform_gets_exactly_its_files_data() {
        QTest::addColumn<int>("scale");
        QTest::addColumn<bool>("square");
        QTest::newRow("scale 1") << 1 << false;
        QTest::newRow("scale 3") << 3 << false;
        QTest::newRow("square") << 1 << true;
    }
    // The test needs the real Inkscape because it allows no warning at all: without the program
    // the MiriCanvas crop would log one and fall back to a copy of the source.
    void every_platform_gets_exactly_its_files() {
        QFETCH(int, scale);
        QFETCH(bool, square);
        if (inkscape_.isEmpty())
            QSKIP("Inkscape is not installed");
        QTemporaryDir dir;
        test_support::write_file(dir.filePath("art.svg"), colour_artwork);
        QVERIFY(QFile::copy(corpus + "/tabler-heart.svg", dir.filePath("icon.svg")));
        QVERIFY(QFile::copy(corpus + "/openmoji-1F469-1F3FB.svg", dir.filePath("emoji.svg")));
        const QStringList bases{"art", "icon", "emoji"};
        const QString root = dir.filePath("Microstock_Ready");
        const QStringList all{"shutterstock", "vectorstock", "pngtree",    "dreamstime",
                              "adobestock",   "canva",       "miricanvas", "desainstock"};
        QStringList sources;
        for (const QString& base : bases)
            sources << dir.filePath(base + ".svg");
        ConversionWorker worker(sources, root, all, scale, square);
        const RunResult run = run_to_end(worker);
        QVERIFY2(run.finished, qPrintable(run.error + "\n" + run.lines.join('\n')));
        QVERIFY2(run.lines.filter("ERROR").isEmpty(), qPrintable(run.lines.join('\n')));
        QVERIFY2(run.lines.filter("WARNING").isEmpty(), qPrintable(run.lines.join('\n')));

        // Builds the full list a folder must hold: every base with every extension, and the
        // metadata file if there is one. Vectorstock with two extensions thus needs 3 x 2 = 6
        // names, Shutterstock 3 + 1 = 4. A surplus file fails the comparison as surely as an
        // absent one. A failed QCOMPARE returns from the lambda only, so the other folders are
        // still looked at and the test is marked as failed all the same.
        const auto expect = [&](const QString& folder, const QStringList& extensions,
                                const QString& metadata_file = {}) {
            QStringList names;
            for (const QString& base : bases)
                for (const QString& extension : extensions)
                    names << base + extension;
            if (!metadata_file.isEmpty())
                names << metadata_file;
            names.sort();
            QCOMPARE(files_in(root + "/" + folder), names);
        };
        expect("Shutterstock", {".eps"}, "shutterstock-metadata.csv");
        expect("Vectorstock", {".eps", ".jpg"});
        expect("PNGTree", {".zip"});
        expect("Dreamstime", {".eps", ".jpg"});
        expect("AdobeStock", {".svg"}, "adobestock-metadata.csv");
        expect("Canva", {".png"});
        expect("MiriCanvas", {".svg"});
        expect("Desainstock", {".jpg"});
        // One folder for each of the eight platforms, and nothing else directly under the output
        // root.
        QCOMPARE(files_in(root).size(), 8);

        // art.svg is 52.9167mm x 26.4583mm: 200 x 100 CSS pixels.
        const QSize art = square ? QSize(1000, 1000) : QSize(200 * scale, 100 * scale);
        // Scale 3 makes the 200 x 100 drawing 600 x 300 px. In the square row the size is 1000 x
        // 1000 whatever the drawing's proportions are.
        QCOMPARE(image_size(root + "/Canva/art.png"), art);
        QCOMPARE(image_size(root + "/Desainstock/art.jpg"), art);
        // EPS measures in points, 72 to the inch, while CSS pixels are 96 to the inch, hence the
        // factor 3/4: 200 x 100 px becomes 150 x 75 at scale 1, 450 x 225 at scale 3, and the
        // square frame 750 x 750. All of these divide evenly, so the integer division loses
        // nothing.
        QCOMPARE(eps_bounding_box(root + "/Shutterstock/art.eps"),
                 (QList<int>{0, 0, art.width() * 3 / 4, art.height() * 3 / 4}));
        for (const QString& base : bases) {
            // The order of the archive's entries is part of the check: PNG first, then EPS, as the
            // recipe makes them.
            QCOMPARE(zip_entries(root + "/PNGTree/" + base + ".zip"),
                     (QStringList{base + ".png", base + ".eps"}));
            QCOMPARE(test_support::read_file(root + "/AdobeStock/" + base + ".svg"),
                     test_support::read_file(dir.filePath(base + ".svg")));
        }
        // The crop is Inkscape's own SVG, not a copy.
        QVERIFY(test_support::read_file(root + "/MiriCanvas/art.svg") != colour_artwork);
        // Later files' crops were started ahead, while the file before them was
        // converted; each still lands under its own name, in its own step.
        for (const QString& base : bases)
            QVERIFY(run.lines.contains("Created cropped SVG using Inkscape: " + root +
                                       "/MiriCanvas/" + base + ".svg"));
        // Recipe order shows in the log: Vectorstock makes its EPS first, Dreamstime its JPEG.
        const auto at = [&](const QString& line) { return run.lines.indexOf(line); };
        const QString eps_line = square
                                     ? QStringLiteral("Created EPS (1000x1000px): ")
                                     : QStringLiteral("Created EPS (scaled by %1x): ").arg(scale);
        QVERIFY(at(eps_line + root + "/Vectorstock/art.eps") <
                at("Created JPG: " + root + "/Vectorstock/art.jpg"));
        QVERIFY(at("Created JPG: " + root + "/Dreamstime/art.jpg") <
                at(eps_line + root + "/Dreamstime/art.eps"));
        const QString png_line =
            square ? QStringLiteral("Created PNG (transparent, 1000x1000px): ")
                   : QStringLiteral("Created PNG (transparent, scaled by %1x): ").arg(scale);
        const int png = at(png_line + root + "/PNGTree/art.png");
        // Has to come before mid(): a line that was not found gives -1, which is no position to
        // cut the log at.
        QVERIFY(png >= 0);
        // The five lines must follow one another without a gap: both parts are made, packed, and
        // only then deleted. Deleting either of them before the ZIP is closed would leave it out
        // of the archive.
        QCOMPARE(
            run.lines.mid(png, 5),
            (QStringList{png_line + root + "/PNGTree/art.png", eps_line + root + "/PNGTree/art.eps",
                         "Created ZIP: " + root + "/PNGTree/art.zip",
                         "Deleted file: " + root + "/PNGTree/art.png",
                         "Deleted file: " + root + "/PNGTree/art.eps"}));
    }

    // Each row gives the attributes of the root element and the width that Inkscape must be asked
    // for: the drawing's width times the scale, cut to a whole number.
    void eps_fallback_width_data() {
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("width_argument");
        // The unit is dropped and the bare number used: 210 x 2 = 420, not the 794 px that 210 mm
        // would be.
        QTest::newRow("millimetres")
            << QByteArray(R"(width="210mm" height="297mm")") << 2 << "--export-width=420";
        // 12.7 x 3 = 38.1, cut down to 38. The scale is applied before the cut; the other way
        // round it would be 12 x 3 = 36.
        QTest::newRow("truncated")
            << QByteArray(R"(width="12.7" height="5")") << 3 << "--export-width=38";
        QTest::newRow("viewBox only")
            << QByteArray(R"(viewBox="0 0 64 48")") << 1 << "--export-width=64";
        // A width counts only together with a height. With the height absent the 500 is passed
        // over and the viewBox's 64 taken, as in the row before.
        QTest::newRow("width without height")
            << QByteArray(R"(width="500" viewBox="0 0 64 48")") << 1 << "--export-width=64";
        // With neither a size nor a viewBox the width is taken as 1000, so scale 2 asks for 2000.
        // This is the one row that also expects the log line about the default.
        QTest::newRow("nothing") << QByteArray() << 2 << "--export-width=2000";
    }
    // Takes convert_to_eps() down its second path: librsvg refuses the file, the size probe reads
    // a width from it all the same, and the fake Inkscape writes a small but valid EPS. What is
    // checked is the log, the exact command line and that only the finished file stays in the
    // folder.
    void eps_fallback_width() {
        QFETCH(QByteArray, attributes);
        QFETCH(int, scale);
        QFETCH(QString, width_argument);
        QTemporaryDir dir;
        QTemporaryDir bin;
        fake_inkscape(bin.path(), write_valid_eps);
        hide_inkscape(bin.path());
        // A root that is not <svg>: the renderer refuses it, the size probe reads it.
        const QString source = dir.filePath("x.svg");
        test_support::write_file(source, "<foo " + attributes + "/>");
        QVERIFY(QDir(dir.path()).mkpath("out/Shutterstock"));
        DirectWorker direct(dir.filePath("out"), scale, true);
        const OutputPath made = direct.worker.convert_to_eps(source, "x", "Shutterstock");
        const QString path = dir.filePath("out/Shutterstock/x.eps");
        QVERIFY(made);
        QCOMPARE(made->path(), path);
        QStringList expected{"ERROR creating EPS with librsvg: XML does not have <svg> root",
                             "librsvg failed, falling back to Inkscape for EPS conversion."};
        // Only the row without attributes leaves the probe with nothing to read. The line belongs
        // between the switch to Inkscape and the success line, as the width is settled before
        // Inkscape is started.
        if (attributes.isEmpty())
            expected << "Could not determine SVG width, using default for scaling.";
        expected << "Created EPS (via Inkscape fallback): " + path;
        QCOMPARE(direct.lines, expected);
        const QStringList arguments =
            QString::fromUtf8(test_support::read_file(bin.filePath("arguments")))
                .split('\n', Qt::SkipEmptyParts);
        QCOMPARE(arguments.size(), 5);
        QCOMPARE(arguments.at(0), width_argument); // the square flag plays no part
        QCOMPARE(arguments.at(1), QStringLiteral("--export-type=eps"));
        QCOMPARE(arguments.at(2), QStringLiteral("-o"));
        // Of the path that follows -o only the ending is checked, not that it is the final path.
        // The list of the folder's files below shows that no other name remains, whatever Inkscape
        // was told to write to.
        QVERIFY(arguments.at(3).endsWith(".eps"));
        QCOMPARE(arguments.at(4), source);
        QVERIFY(test_support::read_file(path).startsWith("%!PS-Adobe"));
        QCOMPARE(files_in(dir.filePath("out/Shutterstock")), QStringList{"x.eps"});
    }

    // Each row names the lines that the file's conversion has to log, in order. A "*" in them
    // stands for text that changes from run to run or from library to library, such as temporary
    // paths and parser messages.
    void eps_failure_paths_never_end_the_run_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("inkscape"); // empty: none installed
        QTest::addColumn<QStringList>("expected");
        const QString renderer_failed =
            "librsvg failed, falling back to Inkscape for EPS conversion.";
        QTest::newRow("no Inkscape")
            << QByteArray("<foo/>") << QByteArray()
            << QStringList{"ERROR creating EPS with librsvg: XML does not have <svg> root",
                           renderer_failed,
                           "ERROR creating EPS with Inkscape fallback: Inkscape executable "
                           "not found for fallback"};
        // The fake would write a valid EPS, so the failure can come only from the program itself:
        // the viewBox gives a width of "inf", which passes as a number but has no whole-number
        // form for --export-width.
        QTest::newRow("infinite width")
            << QByteArray(R"(<foo viewBox="0 0 inf 5"/>)") << write_valid_eps
            << QStringList{"ERROR creating EPS with librsvg: XML does not have <svg> root",
                           renderer_failed,
                           "ERROR creating EPS with Inkscape fallback: cannot convert "
                           "float infinity to integer"};
        // A file that is not well-formed XML stops the size probe as well as the renderer, which
        // adds the two lines about the dimensions and the default width. The fake could still
        // write a good EPS, yet the fallback must end in an error.
        QTest::newRow("malformed")
            << QByteArray("<svg width='10'") << write_valid_eps
            << QStringList{"ERROR creating EPS with librsvg: *", renderer_failed,
                           "Could not parse SVG dimensions for x.svg: *",
                           "Could not determine SVG width, using default for scaling.",
                           "ERROR creating EPS with Inkscape fallback: *"};
        // Exit status 0 is not enough to count as success: the output file has to hold something.
        // The width 10 at scale 1 shows up in the command as --export-width=10.
        QTest::newRow("Inkscape exits 0 and writes nothing")
            << QByteArray("<foo width='10' height='10'/>") << QByteArray("exit 0")
            << QStringList{
                   "ERROR creating EPS with librsvg: XML does not have <svg> root", renderer_failed,
                   "ERROR creating EPS with Inkscape fallback: Command '* --export-width=10 "
                   "--export-type=eps -o *' exited with status 0 but the output file is empty"};
        // The shell sends the signal to its own process, so the worker sees a program that died by
        // a signal rather than one that returned an exit status, and words its error accordingly.
        QTest::newRow("Inkscape crashes")
            << QByteArray("<foo width='10' height='10'/>") << QByteArray("kill -SEGV $$")
            << QStringList{
                   "ERROR creating EPS with librsvg: XML does not have <svg> root", renderer_failed,
                   "ERROR creating EPS with Inkscape fallback: Command '*' died with signal 11 "
                   "(Segmentation fault) within the memory limit of *."};
    }
    // Runs the whole worker instead of the one writer, to show that a failed EPS is counted at the
    // end of the run and does not stop it: finished is true in every row.
    void eps_failure_paths_never_end_the_run() {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, inkscape);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QTemporaryDir bin;
        // An empty column writes no script, so PATH points at an empty folder and no Inkscape is
        // found.
        if (!inkscape.isEmpty())
            fake_inkscape(bin.path(), inkscape);
        hide_inkscape(bin.path());
        test_support::write_file(dir.filePath("x.svg"), source);
        const QString root = dir.filePath("Microstock_Ready");
        ConversionWorker worker({dir.filePath("x.svg")}, root, {"shutterstock"}, 1, false);
        const RunResult run = run_to_end(worker);
        // The run goes on to its end, then counts the file as failed.
        QVERIFY(run.finished);
        // The closing lines come from the end of the run: the last counts the failed files, and
        // the one before it names what the file lacks and for which platform.
        QCOMPARE(run.lines.last(), "Conversion completed; 1 of 1 files failed: x.svg");
        QCOMPARE(run.lines.value(run.lines.size() - 2),
                 "ERROR: x.svg not delivered: EPS for Shutterstock (the lines above say why)");
        // Between the folder's and the file's first lines and the run's last
        // two: no EPS, so no metadata CSV to describe it.
        const QStringList eps_lines = run.lines.mid(2, run.lines.size() - 4);
        QCOMPARE(eps_lines.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QVERIFY2(test_support::matches_glob(expected.at(i), eps_lines.at(i)),
                     qPrintable(eps_lines.at(i)));
        }
        QCOMPARE(files_in(root + "/Shutterstock"), QStringList());
    }

    // The rows go from no program at all, through a program that fails or writes nothing usable,
    // to crops that are valid SVG but show the wrong picture. In the cutting row the viewBox shows
    // y from 5 to 15 of a square that runs from 0 to 20, so 5 px go at the top and 5 at the
    // bottom.
    void crop_falls_back_to_a_copy_data() {
        QTest::addColumn<QByteArray>("inkscape"); // empty: none installed
        QTest::addColumn<QString>("warning");
        QTest::newRow("not installed")
            << QByteArray() << "WARNING: Inkscape not found, falling back to basic cropping";
        QTest::newRow("exit 1")
            << QByteArray("exit 1")
            << "WARNING: Inkscape cropping failed: Command '*' returned non-zero exit status "
               "1., falling back to basic cropping";
        QTest::newRow("crash")
            << QByteArray("kill -SEGV $$")
            << "WARNING: Inkscape cropping failed: Command '*' died with signal 11 (Segmentation "
               "fault) within the memory limit of *., falling back to basic cropping";
        QTest::newRow("no output")
            << QByteArray("exit 0")
            << "WARNING: Inkscape cropping failed: Command '*' exited with status 0 but the "
               "output file is empty, falling back to basic cropping";
        // "$4" is the output path: the crop's command line carries it as the fourth argument. If
        // the order of those arguments changes, the fakes in this and the next two rows have to
        // follow. The file is not empty here, so it takes a look at its content to refuse it.
        QTest::newRow("not an SVG")
            << QByteArray("echo junk > \"$4\"")
            << "WARNING: Inkscape cropping failed: Command '*' exited with status 0 but the "
               "output is not an SVG document, falling back to basic cropping";
        // The source draws a 20 px square; a crop whose width and height
        // disagree with its viewBox cuts it, or squeezes it.
        QTest::newRow("crop cuts the drawing")
            << QByteArray("printf '<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" "
                          "height=\"10\" viewBox=\"0 5 20 10\"><rect width=\"20\" "
                          "height=\"20\"/></svg>' > \"$4\"")
            << "WARNING: Inkscape cropping failed: the cropped SVG cuts the drawing by up to "
               "5.0 px (top, bottom), falling back to basic cropping";
        // The whole 20 x 20 viewBox is pressed into 20 x 10 px, so nothing is cut off and only the
        // comparison of proportions can notice: the drawing comes out 2 : 1 where the source's
        // square is 1 : 1.
        QTest::newRow("crop squeezes the drawing")
            << QByteArray("printf '<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" "
                          "height=\"10\" viewBox=\"0 0 20 20\" preserveAspectRatio=\"none\">"
                          "<rect width=\"20\" height=\"20\"/></svg>' > \"$4\"")
            << "WARNING: Inkscape cropping failed: the cropped SVG's drawing is 20.0 px x 10.0 px "
               "where the source's has the proportions 1.000 : 1, falling back to basic cropping";
    }
    // However Inkscape fails, convert_svg_cropped() must still return the output path, log one
    // warning with the reason and one line for the copy, and leave the source's exact bytes
    // behind.
    void crop_falls_back_to_a_copy() {
        QFETCH(QByteArray, inkscape);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        QTemporaryDir bin;
        if (!inkscape.isEmpty())
            fake_inkscape(bin.path(), inkscape);
        hide_inkscape(bin.path());
        const QString source = dir.filePath("my art.svg");
        test_support::write_file(source, test_support::simple_svg(40, 20));
        QVERIFY(QDir(dir.path()).mkpath("out/MiriCanvas"));
        const QString output = dir.filePath("out/MiriCanvas/my art.svg");
        // An earlier run's file stands at the output path, so the comparison below shows that the
        // copy replaces it.
        test_support::write_file(output, "an older output");
        DirectWorker direct(dir.filePath("out"));
        QCOMPARE(direct.worker.convert_svg_cropped(source, "my art", "MiriCanvas"), output);
        QCOMPARE(direct.lines.size(), 2);
        QVERIFY2(test_support::matches_glob(warning, direct.lines.at(0)),
                 qPrintable(direct.lines.at(0)));
        QCOMPARE(direct.lines.at(1), "Copied SVG: " + output);
        QCOMPARE(test_support::read_file(output), test_support::simple_svg(40, 20));
        QCOMPARE(files_in(dir.filePath("out/MiriCanvas")), QStringList{"my art.svg"});
        // Without a fake there is no record to read. Where there is one, the last line must be the
        // whole path: "my art.svg" has a space in it and would be split if the command went
        // through a shell unquoted.
        if (!inkscape.isEmpty()) {
            // The source path reached Inkscape as one argument.
            QVERIFY(QString::fromUtf8(test_support::read_file(bin.filePath("arguments")))
                        .endsWith(source + "\n"));
        }
    }

    // MARKER stands for the path of a file outside the source's folder; the test puts it in, in
    // three spellings. The rows cover the ways in which a document can name another file: the
    // document type, attributes, CSS and processing instructions.
    void nothing_from_outside_reaches_a_crop_data() {
        QTest::addColumn<QByteArray>("document");
        const QByteArray open =
            R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="100">)";
        QTest::newRow("external entity") << QByteArray(
            "<!DOCTYPE svg [<!ENTITY x SYSTEM 'MARKER'>]>" + open + "<text>&x;</text></svg>");
        QTest::newRow("parameter entity")
            << QByteArray("<!DOCTYPE svg [<!ENTITY % p SYSTEM \"MARKER\"> %p;]>" + open + "</svg>");
        QTest::newRow("external DTD")
            << QByteArray("<!DOCTYPE svg SYSTEM \"MARKER\">" + open + "</svg>");
        QTest::newRow("image outside")
            << QByteArray(open + "<image href=\"MARKER\" width=\"9\" height=\"9\"/></svg>");
        // The reference has a fragment, "MARKER#a". A leading "#" would point into the document
        // itself; here a file name stands before it, so it counts as outside.
        QTest::newRow("use outside") << QByteArray(open + "<use xlink:href=\"MARKER#a\"/></svg>");
        QTest::newRow("css import") << QByteArray(open + "<style>@import 'MARKER';</style></svg>");
        QTest::newRow("css url in style") << QByteArray(
            open + "<rect style=\"fill:url(MARKER)\" width=\"5\" height=\"5\"/></svg>");
        // The outside file is reached in two steps: the rectangle refers to a filter within the
        // document, and the filter's feImage names the file. Looking at the drawn shapes alone
        // would miss it.
        QTest::newRow("feImage outside")
            << QByteArray(open + "<filter id=\"f\"><feImage xlink:href=\"MARKER\"/></filter><rect "
                                 "filter=\"url(#f)\" width=\"5\" height=\"5\"/></svg>");
        QTest::newRow("stylesheet instruction")
            << QByteArray("<?xml-stylesheet href=\"MARKER\"?>" + open + "</svg>");
        // Nothing outside is named here, so putting in a path changes nothing; the document is
        // refused for its size once expanded. Each entity repeats the one before it 16 times, so
        // the four uses of d come to 4 x 16 x 16 x 16 = 16384 copies of a.
        QTest::newRow("entity bomb")
            << QByteArray("<!DOCTYPE svg [<!ENTITY a "
                          "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"><!"
                          "ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY "
                          "c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d "
                          "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>" +
                          open + "<text>&d;&d;&d;&d;</text></svg>");
    }
    // Checks three things for every document and every spelling: the log gives the screening as
    // the reason, Inkscape was not started, and the delivered file holds nothing of the outside
    // file's content.
    void nothing_from_outside_reaches_a_crop() {
        QFETCH(QByteArray, document);
        QTemporaryDir outside;
        const QString marker_path = outside.filePath("secret.txt");
        test_support::write_file(marker_path, "TOP-SECRET-MARKER");
        QTemporaryDir dir;
        QTemporaryDir bin;
        // Inkscape must not even be started on a refused source.
        fake_inkscape(bin.path(), ": > \"${0%/*}/ran\"; exit 0");
        hide_inkscape(bin.path());
        // A relative path, an absolute path and a file URL reach the same file. The relative one
        // is worked out from the source's own folder, where a reference in the document is
        // resolved.
        for (const char* form : {"relative", "absolute", "file-url"}) {
            QByteArray reference =
                QByteArray(form) == "relative"
                    ? QFile::encodeName(QDir(dir.path()).relativeFilePath(marker_path))
                : QByteArray(form) == "absolute" ? QFile::encodeName(marker_path)
                                                 : QUrl::fromLocalFile(marker_path).toEncoded();
            const QString source = dir.filePath("evil.svg");
            // replace() changes the array it is called on, so it works on a copy: document must
            // still hold MARKER for the next spelling.
            test_support::write_file(source, QByteArray(document).replace("MARKER", reference));
            QVERIFY(QDir(dir.path()).mkpath("out/MiriCanvas"));
            DirectWorker direct(dir.filePath("out"));
            direct.worker.convert_svg_cropped(source, "evil", "MiriCanvas");
            // Two lines are the warning and the copy. The fake exits with 0 and writes no output,
            // which would also lead to a crop warning, but with other words; the start of the line
            // tells the two cases apart.
            QCOMPARE(direct.lines.size(), 2);
            QVERIFY2(direct.lines.at(0).startsWith(
                         "WARNING: Inkscape cropping failed: evil.svg was not given to Inkscape: "),
                     qPrintable(direct.lines.at(0)));
            QVERIFY(!QFile::exists(bin.filePath("ran")));
            // The fallback copies the source unchanged, so the reference itself may stand in the
            // output. What must not be there is the text it points at, which would mean that it
            // had been resolved on the way.
            QVERIFY(!test_support::read_file(dir.filePath("out/MiriCanvas/evil.svg"))
                         .contains("TOP-SECRET"));
        }
    }

    // Hyperlinks are followed by a reader, never by Inkscape: they do not keep
    // a source from its crop; neither do references within the document.
    void links_inkscape_never_loads_pass_the_screening_data() {
        // Each fragment is put inside an svg element that declares both namespaces. The first
        // three rows are links of an "a" element, to the web and to a place outside the folder; an
        // image with the same target would be a file to load.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("web link") << QByteArray(
            "<a xlink:href=\"https://example.com/\"><rect width=\"5\" height=\"5\"/></a>");
        QTest::newRow("plain href link")
            << QByteArray("<a href=\"http://example.com/x?y=1#z\"><text>t</text></a>");
        QTest::newRow("link outside the folder") << QByteArray(
            "<a xlink:href=\"../../elsewhere/page.html\"><rect width=\"5\" height=\"5\"/></a>");
        QTest::newRow("mail") << QByteArray(
            "<a xlink:href=\"mailto:artist@example.com\"><rect width=\"5\" height=\"5\"/></a>");
        // An image does load what it names, but a mailto address gives no file to read, so this
        // reference does not stand in the crop's way either.
        QTest::newRow("mail in an image") << QByteArray(
            "<image xlink:href=\"mailto:artist@example.com\" width=\"5\" height=\"5\"/>");
        QTest::newRow("in-document use") << QByteArray(
            "<rect id=\"r\" width=\"5\" height=\"5\"/><use xlink:href=\"#r\" x=\"5\"/>");
        QTest::newRow("in-document fill") << QByteArray(
            "<linearGradient id=\"g\"/><rect style=\"fill:url(#g)\" width=\"5\" height=\"5\"/>");
    }

    void links_inkscape_never_loads_pass_the_screening() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString source = dir.filePath("linked.svg");
        test_support::write_file(
            source, "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"10\" height=\"10\">" +
                        content + "</svg>");
        // The screening is called directly, so this runs with or without Inkscape. An empty string
        // is its answer for a source with nothing to object to; a failure prints the objection.
        QCOMPARE(quorvane::inkscape_source_problem(source), QString());
    }

    // The other side of the screening: references that stay within the source's folder are
    // allowed, and the real Inkscape must make the crop from them.
    void references_inside_the_folder_are_cropped_by_inkscape() {
        if (inkscape_.isEmpty())
            QSKIP("Inkscape is not installed");
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("parts"));
        // The part is written to the folder that will hold the copied source, because relative
        // references are resolved from there.
        test_support::write_file(dir.filePath("parts/shape.svg"), test_support::simple_svg(10, 10));
        const QString source = dir.filePath("ok.svg");
        QVERIFY(QFile::copy(QStringLiteral(QUORVANE_TEST_DATA "/inside_references.svg"), source));
        QVERIFY(QDir(dir.path()).mkpath("out/MiriCanvas"));
        DirectWorker direct(dir.filePath("out"));
        const QString output = direct.worker.convert_svg_cropped(source, "ok", "MiriCanvas");
        // A single line means that there was no warning and no fallback copy.
        QCOMPARE(direct.lines, QStringList{"Created cropped SVG using Inkscape: " + output});
        QXmlStreamReader reader(test_support::read_file(output));
        reader.readNextStartElement();
        QCOMPARE(reader.name(), QLatin1String("svg"));
        QCOMPARE(reader.attributes().value("width").toDouble(), 50.0); // 10..60 across
        QCOMPARE(files_in(dir.filePath("out/MiriCanvas")), QStringList{"ok.svg"});
    }

    // Covers the two ways in which a recipe's part can be absent: std::nullopt, where no path was
    // returned at all, and a path whose file does not exist. Neither may stop the packing or the
    // removal of the others.
    void zip_and_removal_skip_what_is_missing() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("out/PNGTree"));
        const QString png = dir.filePath("out/PNGTree/b.png");
        test_support::write_file(png, "png bytes");
        DirectWorker direct(dir.filePath("out"));
        const quorvane::OwnedPath owned_png = test_support::owned_path(png);
        const quorvane::OwnedPath gone = test_support::owned_path(dir.filePath("gone.eps"));
        const QString zip =
            direct.worker.create_zip_file({owned_png, std::nullopt, gone}, "b", "PNGTree");
        QCOMPARE(zip_entries(zip), QStringList{"b.png"});
        // A folder under the name of an output cannot be removed as a file. It comes last in the
        // list, and the error is logged without ending the call.
        QVERIFY(QDir(dir.path()).mkpath("out/PNGTree/folder.eps"));
        direct.worker.delete_files(
            {owned_png, std::nullopt, gone,
             test_support::owned_path(dir.filePath("out/PNGTree/folder.eps"))});
        // The path without a file appears in no line: only the real removal and the real failure
        // are reported, not something that was already gone.
        QCOMPARE(direct.lines,
                 (QStringList{"Created ZIP: " + zip, "Deleted file: " + png,
                              "ERROR deleting file " + dir.filePath("out/PNGTree/folder.eps") +
                                  ": Is a directory"}));
        QCOMPARE(files_in(dir.filePath("out/PNGTree")), (QStringList{"b.zip", "folder.eps"}));

        // No entry at all: a valid empty archive replaces the older one.
        const QString empty = direct.worker.create_zip_file({std::nullopt}, "b", "PNGTree");
        // An archive without entries is just its end record: the 4-byte signature and 18 zero
        // bytes for the counts, sizes, offset and comment length, 22 bytes in all. It has the name
        // of the ZIP made above and takes its place.
        QCOMPARE(test_support::read_file(empty), QByteArray("PK\x05\x06").append(18, '\0'));
    }

    // Opening an output path for writing would follow a link standing there and overwrite the file
    // it points to. A new file has to take the link's place instead, which the test shows for a
    // plain copy and for a rendered image.
    void outputs_replace_symlinks_instead_of_writing_through_them() {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath("victim.txt");
        test_support::write_file(victim, "keep me");
        test_support::write_file(dir.filePath("a.svg"), test_support::simple_svg(10, 10));
        QVERIFY(QDir(dir.path()).mkpath("out/AdobeStock"));
        QVERIFY(QDir(dir.path()).mkpath("out/Canva"));
        QVERIFY(QFile::link(victim, dir.filePath("out/AdobeStock/a.svg")));
        QVERIFY(QFile::link(victim, dir.filePath("out/Canva/a.png")));
        DirectWorker direct(dir.filePath("out"));
        direct.worker.copy_svg(dir.filePath("a.svg"), "a", "AdobeStock");
        direct.worker.convert_to_png(dir.filePath("a.svg"), "a", "Canva");
        // Both halves are needed: the linked file still has its text, and the output paths are now
        // files of their own.
        QCOMPARE(test_support::read_file(victim), QByteArray("keep me"));
        QVERIFY(!QFileInfo(dir.filePath("out/AdobeStock/a.svg")).isSymLink());
        QVERIFY(!QFileInfo(dir.filePath("out/Canva/a.png")).isSymLink());
        QCOMPARE(image_size(dir.filePath("out/Canva/a.png")), QSize(10, 10));
    }

    // The extensions used here are as long as ".svg", so the finished names reach 255 bytes too
    // and just fit. A temporary named after the output with even one byte added could not be
    // created, so temporaries need short names that do not grow with the base name.
    void a_name_at_the_length_limit_still_gets_every_output() {
        QTemporaryDir dir;
        const QString base(251, QLatin1Char('n')); // 255 bytes with ".svg", the file system's limit
        const QString source = dir.filePath(base + ".svg");
        test_support::write_file(source, test_support::simple_svg(20, 10));
        const QString root = dir.filePath("Microstock_Ready");
        ConversionWorker worker({source}, root, {"pngtree", "adobestock", "desainstock"}, 1, false);
        const RunResult run = run_to_end(worker);
        QVERIFY2(run.finished, qPrintable(run.error));
        QCOMPARE(files_in(root + "/PNGTree"), QStringList{base + ".zip"});
        QCOMPARE(zip_entries(root + "/PNGTree/" + base + ".zip"),
                 (QStringList{base + ".png", base + ".eps"}));
        // Adobe Stock's CSV takes names of 30 characters at most: no row, so no CSV.
        QCOMPARE(files_in(root + "/AdobeStock"), QStringList{base + ".svg"});
        QCOMPARE(files_in(root + "/Desainstock"), QStringList{base + ".jpg"});
    }

    // Opening a FIFO to read waits until somebody opens it to write, and here nobody does, so the
    // program has to check the kind of file first. The limit of 60 seconds keeps the test from
    // waiting for ever.
    void a_fifo_named_svg_fails_instead_of_hanging() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath("pipe.svg");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        ConversionWorker worker({fifo}, dir.filePath("Microstock_Ready"), {"adobestock"}, 1, false);
        const RunResult run = run_to_end(worker, 60000);
        // Unlike an EPS that fails, a source that cannot be read ends the whole run with an error
        // instead of being counted at its end.
        QVERIFY(!run.finished);
        QCOMPARE(run.error, "Cannot read " + fifo + ": not a regular file");
    }

    // Old archives unpack names in Latin-1: such a file is converted like any
    // other, its outputs carry its base name's bytes, and the log shows it as text.
    void converts_a_name_that_is_not_utf8() {
        QTemporaryDir dir;
        // QTemporaryDir cannot remove names it cannot decode.
        const auto remove_all = qScopeGuard([&] { QProcess::execute("rm", {"-rf", dir.path()}); });
        QTemporaryDir empty;
        if (inkscape_.isEmpty())
            hide_inkscape(empty.path()); // the crop then falls back to a copy
        const QByteArray folder = QFile::encodeName(dir.path());
        // The file is made by a system call, because a QString with an e-acute in it would be
        // written as the two bytes C3 A9. Here the name has the single byte E9, which is not valid
        // UTF-8.
        const int fd =
            ::open((folder + "/caf\xe9.svg").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, colour_artwork.constData(), colour_artwork.size()),
                 ssize_t(colour_artwork.size()));
        ::close(fd);

        // The worker must get the path as list_svg_files() returns it. The next checks show that
        // native_path() turns that form back into the very bytes on disk, which a path put
        // together by hand would not do.
        const quorvane::SvgListing listing = quorvane::list_svg_files(dir.path());
        QCOMPARE(listing.svg_files.size(), 1);
        QCOMPARE(quorvane::native_path(listing.svg_files.first()), folder + "/caf\xe9.svg");
        const QString root = dir.filePath("Microstock_Ready");
        ConversionWorker worker(listing.svg_files, root,
                                {"shutterstock", "vectorstock", "pngtree", "dreamstime",
                                 "adobestock", "canva", "miricanvas", "desainstock"},
                                1, false);
        const RunResult run = run_to_end(worker);
        QVERIFY2(run.finished, qPrintable(run.error + "\n" + run.lines.join('\n')));
        QVERIFY2(run.lines.filter("ERROR").isEmpty(), qPrintable(run.lines.join('\n')));
        // Byte E9 is the e-acute in Latin-1, so the log shows a readable name although the files
        // on disk keep the single byte.
        QVERIFY(run.lines.contains(QStringLiteral("Processing: caf\u00e9.svg")));
        QVERIFY(run.lines.contains("Created JPG: " + root +
                                   QStringLiteral("/Desainstock/caf\u00e9.jpg")));
        if (!inkscape_.isEmpty())
            QVERIFY2(run.lines.contains("Created cropped SVG using Inkscape: " + root +
                                        QStringLiteral("/MiriCanvas/caf\u00e9.svg")),
                     qPrintable(run.lines.join('\n')));

        const QByteArray out = folder + "/Microstock_Ready/";
        const QByteArray base = "caf\xe9";
        // A metadata CSV cannot name it: there is none without a row.
        QCOMPARE(raw_names(out + "Shutterstock"), QList<QByteArray>{base + ".eps"});
        // Only byte comparisons can tell here: an output named with the UTF-8 form of the letter
        // would look the same in a log but carry a different name.
        QCOMPARE(raw_names(out + "Vectorstock"), (QList<QByteArray>{base + ".eps", base + ".jpg"}));
        QCOMPARE(raw_names(out + "PNGTree"), QList<QByteArray>{base + ".zip"});
        QCOMPARE(raw_names(out + "Dreamstime"), (QList<QByteArray>{base + ".eps", base + ".jpg"}));
        QCOMPARE(raw_names(out + "AdobeStock"), QList<QByteArray>{base + ".svg"});
        QCOMPARE(raw_names(out + "Canva"), QList<QByteArray>{base + ".png"});
        QCOMPARE(raw_names(out + "MiriCanvas"), QList<QByteArray>{base + ".svg"});
        QCOMPARE(raw_names(out + "Desainstock"), QList<QByteArray>{base + ".jpg"});
        QCOMPARE(read_native(out + "AdobeStock/" + base + ".svg"), colour_artwork);
        // Inkscape was given the source through a link beside it, gone now.
        QCOMPARE(raw_names(folder), (QList<QByteArray>{"Microstock_Ready", base + ".svg"}));

        // The packed names are the same bytes, as unzip lists and extracts them.
        test_support::write_file(dir.filePath("copy.zip"),
                                 read_native(out + "PNGTree/" + base + ".zip"));
        // The archive is read under a plain name, since QProcess takes its arguments as QString
        // and encodes them, which would not give the byte E9 back.
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), dir.filePath("copy.zip")});
        QVERIFY(unzip.waitForFinished());
        QCOMPARE(unzip.readAllStandardOutput(), base + ".png\n" + base + ".eps\n");
    }

    // Within one source's recipes a request is made once and later platforms
    // get its bytes: every output of an all-platform run is the output the
    // platform gets alone (an EPS but for its creation date).
    void each_platform_gets_what_it_gets_alone() {
        const QString unzip_program = QStandardPaths::findExecutable(QStringLiteral("unzip"));
        QTemporaryDir dir;
        QTemporaryDir empty;
        // With no Inkscape to find, the MiriCanvas file is a copy of the source in both kinds of
        // run.
        hide_inkscape(empty.path());
        test_support::write_file(dir.filePath("art.svg"), colour_artwork);
        QVERIFY(QFile::copy(corpus + "/tabler-heart.svg", dir.filePath("icon.svg")));
        const QStringList sources{dir.filePath("art.svg"), dir.filePath("icon.svg")};
        const QStringList all{"shutterstock", "vectorstock", "pngtree",    "dreamstime",
                              "adobestock",   "canva",       "miricanvas", "desainstock"};
        const auto content = [&](const QString& file) {
            QByteArray bytes = test_support::read_file(file);
            if (file.endsWith(".zip")) { // its members, not its time stamps
                QByteArray members;
                for (const QString& member : zip_entries(file)) {
                    QProcess unzip;
                    unzip.start(unzip_program, {"-p", file, member});
                    unzip.waitForFinished();
                    members += member.toUtf8() + '\n' + unzip.readAllStandardOutput();
                }
                bytes = members;
            }
            static const QRegularExpression created("%%CreationDate: [^\n]*\n");
            // Latin-1 gives every byte a character of its own, so binary content goes through the
            // text functions without loss and the comparison is still one of bytes.
            return QString::fromLatin1(bytes).remove(created);
        };
        ConversionWorker together(sources, dir.filePath("together"), all, 2, true);
        const RunResult run = run_to_end(together);
        QVERIFY2(run.finished, qPrintable(run.error));
        // Each platform is run again by itself, in an output root of its own, with the same scale
        // and square setting as the common run. Shared results that had been altered by an earlier
        // platform would show up as a difference.
        for (const QString& key : all) {
            const QString alone_root = dir.filePath("alone-" + key);
            ConversionWorker alone(sources, alone_root, {key}, 2, true);
            QVERIFY(run_to_end(alone).finished);
            // A run for one platform makes one folder, so its name is read from the disk and need
            // not be repeated here for each key.
            const QString folder =
                QDir(alone_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
            const QStringList names = files_in(alone_root + "/" + folder);
            // Without this, two empty folders would count as equal and the loop below would
            // compare nothing.
            QVERIFY(!names.isEmpty());
            QCOMPARE(files_in(dir.filePath("together/") + folder), names);
            for (const QString& name : names)
                QVERIFY2(content(dir.filePath("together/") + folder + "/" + name) ==
                             content(alone_root + "/" + folder + "/" + name),
                         qPrintable(folder + "/" + name));
        }
    }

    // The artist's title, description and keywords travel into every raster
    // and EPS a run makes, those packed in ZIPs included; a source without
    // them gives files without them.
    void metadata_travels_into_the_deliverables() {
        const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
        // On a CI machine an absent exiftool is a failure, so that this check cannot quietly drop
        // out there. Elsewhere it is a skip.
        if (exiftool.isEmpty() && qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("exiftool is not installed");
        if (exiftool.isEmpty())
            QSKIP("exiftool is not installed");
        // Both programs are looked up before hide_inkscape() empties PATH, and are started by
        // their full paths from then on.
        const QString unzip_program = QStandardPaths::findExecutable(QStringLiteral("unzip"));
        QTemporaryDir dir;
        QTemporaryDir empty;
        hide_inkscape(empty.path());
        // The creator holds a dc:title of its own, the artist's name: it must end up as the
        // creator and not be taken for the drawing's title. The accented and Japanese words, given
        // as UTF-8 bytes, check the encoding along the whole way.
        test_support::write_file(
            dir.filePath("tagged.svg"),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" "
            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
            "xmlns:cc=\"http://creativecommons.org/ns#\" width=\"20\" "
            "height=\"10\"><metadata><rdf:RDF><cc:Work><dc:title>Caf\xc3\xa9 sunrise</dc:title>"
            "<dc:description>Morning "
            "light</dc:description><dc:subject><rdf:Bag><rdf:li>caf\xc3\xa9</rdf:li>"
            "<rdf:li>\xe6\x97\xa5\xe6\x9c\xac</rdf:li><rdf:li>sun</rdf:li></rdf:Bag></"
            "dc:subject><dc:creator>"
            "<cc:Agent><dc:title>A. "
            "Artist</dc:title></cc:Agent></dc:creator></cc:Work></rdf:RDF></metadata>"
            "<rect width=\"10\" height=\"10\" fill=\"red\"/></svg>");
        test_support::write_file(dir.filePath("plain.svg"), test_support::simple_svg(20, 10));
        const QString root = dir.filePath("Microstock_Ready");
        ConversionWorker worker({dir.filePath("tagged.svg"), dir.filePath("plain.svg")}, root,
                                {"shutterstock", "pngtree", "canva", "desainstock"}, 1, false);
        const RunResult run = run_to_end(worker);
        QVERIFY2(run.finished, qPrintable(run.error));
        // exiftool is to read files, so both members of the ZIP are written out first: -p sends a
        // member to standard output, and QProcess directs that into a file.
        for (const char* member : {"tagged.png", "tagged.eps"}) {
            QProcess unzip;
            unzip.setStandardOutputFile(
                dir.filePath(QLatin1String("unpacked-") + QLatin1String(member)));
            unzip.start(unzip_program, {"-p", root + "/PNGTree/tagged.zip", member});
            QVERIFY(unzip.waitForFinished());
        }
        const QStringList tagged{root + "/Canva/tagged.png", root + "/Desainstock/tagged.jpg",
                                 root + "/Shutterstock/tagged.eps",
                                 dir.filePath("unpacked-tagged.png"),
                                 dir.filePath("unpacked-tagged.eps")};
        const QStringList plain{root + "/Canva/plain.png", root + "/Desainstock/plain.jpg",
                                root + "/Shutterstock/plain.eps"};
        QProcess process;
        // The XMP-dc group limits the answer to the XMP packet, so a title kept in some other
        // place, such as a comment in the EPS header, does not count. With -j the answer is a JSON
        // array with one object for each file, in the order of the arguments.
        process.start(exiftool,
                      QStringList{"-j", "-XMP-dc:Title", "-XMP-dc:Subject", "-XMP-dc:Creator"} +
                          tagged + plain);
        QVERIFY(process.waitForFinished(60000));
        const QJsonArray read = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
        // The loop below tells tagged files from plain ones by their position, tagged first, so
        // the number of entries has to be right before that can be relied on.
        QCOMPARE(read.size(), tagged.size() + plain.size());
        for (int i = 0; i < read.size(); ++i) {
            const QJsonObject tags = read.at(i).toObject();
            const QString file = tags.value("SourceFile").toString();
            if (i < tagged.size()) {
                QCOMPARE(tags.value("Title").toString(), QStringLiteral("Caf\u00e9 sunrise"));
                QCOMPARE(tags.value("Subject").toVariant().toStringList(),
                         (QStringList{QStringLiteral("caf\u00e9"), QStringLiteral("\u65e5\u672c"),
                                      "sun"}));
                QCOMPARE(tags.value("Creator").toString(), QStringLiteral("A. Artist"));
            } else {
                QVERIFY2(!tags.contains("Title"), qPrintable(file));
            }
        }
    }

    // New outputs get the permissions of any file the user makes: 0666 less
    // the umask, not a temporary's 0600.
    void outputs_get_the_umask_permissions() {
        QTemporaryDir dir;
        QTemporaryDir empty;
        hide_inkscape(empty.path());
        test_support::write_file(dir.filePath("a.svg"), test_support::simple_svg(10, 10));
        const QString root = dir.filePath("Microstock_Ready");
        // 0666 less 027 is 0640: the owner reads and writes, the group reads, others get nothing.
        // The umask belongs to the whole process, so it is put back as soon as the run is over and
        // before any check can leave the function.
        const mode_t previous = ::umask(027);
        ConversionWorker worker(
            {dir.filePath("a.svg")}, root,
            {"shutterstock", "vectorstock", "pngtree", "adobestock", "canva", "miricanvas"}, 1,
            false);
        const RunResult run = run_to_end(worker);
        ::umask(previous);
        QVERIFY2(run.finished, qPrintable(run.error));
        for (const char* output :
             {"Shutterstock/a.eps", "Vectorstock/a.eps", "Vectorstock/a.jpg", "PNGTree/a.zip",
              "AdobeStock/a.svg", "Canva/a.png", "MiriCanvas/a.svg"}) {
            struct stat info {};
            QCOMPARE(
                ::stat(QFile::encodeName(root + "/" + QLatin1String(output)).constData(), &info),
                0);
            // The mask 07777 takes the file type out of st_mode and keeps all permission bits, so
            // an execute or set-user bit would fail too.
            QCOMPARE(info.st_mode & 07777, mode_t(0640));
        }
    }

    // The JPEG's temporary PNGs that a killed run left in the temporary folder
    // go with the next run; one that a live run holds stays.
    void a_run_removes_orphaned_temporary_pngs() {
        // Three files of similar names lie in the temporary folder: one in the program's own form
        // that nobody holds, one whose middle part has another form, and one that a live
        // TemporaryFile still holds. Only the first may go.
        const QString stale = QDir::temp().filePath(QStringLiteral("quorvane-zZ9stl.png"));
        test_support::write_file(stale, "left by a killed run");
        const QString unrelated = QDir::temp().filePath(QStringLiteral("quorvane-notes.txt.png"));
        test_support::write_file(unrelated, "not ours");
        const quorvane::TemporaryFile live(".png");
        QTemporaryDir dir;
        test_support::write_file(dir.filePath("a.svg"), test_support::simple_svg(10, 10));
        // This run writes only AdobeStock's copy of the SVG and no JPEG, so the removal happens
        // for any run, not as a part of making a JPEG.
        ConversionWorker worker({dir.filePath("a.svg")}, dir.filePath("Microstock_Ready"),
                                {"adobestock"}, 1, false);
        QVERIFY(run_to_end(worker).finished);
        QVERIFY(!QFile::exists(stale));
        QVERIFY(QFile::exists(live.path()));
        // remove() succeeds only if the file is still there, so this checks that the sweep spared
        // it and tidies up at once.
        QVERIFY(QFile::remove(unrelated));
    }

    // What a killed run left in any platform folder goes with the next run,
    // whatever platforms it writes: our temporaries, and the siblings libzip
    // and Exiv2 rewrite them through. Those of a live run's temporary stay.
    void a_run_sweeps_every_platform_folder() {
        QTemporaryDir dir;
        test_support::write_file(dir.filePath("a.svg"), test_support::simple_svg(10, 10));
        const QString root = dir.filePath("Microstock_Ready");
        // A name counts as the program's by its form: ".qv-", six characters and an extension,
        // with what a library adds at the end. The first and last are plain temporaries, the other
        // two their rewritten siblings: ".x9Y8z7" after a ZIP and digits after a PNG.
        const QStringList left{"MiriCanvas/.qv-Ab12Cd.svg", "PNGTree/.qv-Zi9p00.zip.x9Y8z7",
                               "Canva/.qv-Dead12.png31337", "Canva/.qv-Dead12.png"};
        for (const QString& name : left) {
            QVERIFY(QDir().mkpath(QFileInfo(root + "/" + name).path()));
            test_support::write_file(root + "/" + name, "left by a killed run");
        }
        // The live output keeps its temporary in the same folder as the leftovers. The sibling
        // made from its name shows that a rewrite is judged by the temporary it belongs to: its
        // own name alone looks just like one left behind.
        const quorvane::AtomicOutput live(test_support::owned_path(root + "/Canva/live.png"));
        const QString exiv2_of_live = live.temp_path() + "4242";
        test_support::write_file(exiv2_of_live, "a live run's rewrite");
        test_support::write_file(root + "/Canva/.qv-notes.txt.png", "not ours");
        // Only AdobeStock is written, yet the leftovers lie in three other folders, so the sweep
        // cannot depend on the platforms chosen.
        ConversionWorker worker({dir.filePath("a.svg")}, root, {"adobestock"}, 1, false);
        QVERIFY(run_to_end(worker).finished);
        for (const QString& name : left)
            QVERIFY2(!QFile::exists(root + "/" + name), qPrintable(name));
        QVERIFY(QFile::exists(live.temp_path()));
        QVERIFY(QFile::exists(exiv2_of_live));
        QVERIFY(QFile::exists(root + "/Canva/.qv-notes.txt.png"));
        QVERIFY(QFile::remove(exiv2_of_live));
    }

    // The links beside sources that Inkscape reads names it cannot open
    // through: a killed run's go with the next run over the folder, a live
    // run's stay.
    void a_run_sweeps_the_source_links_of_a_killed_run() {
        QTemporaryDir dir;
        test_support::write_file(dir.filePath("a.svg"), test_support::simple_svg(10, 10));
        test_support::write_file(dir.filePath("b.svg"), test_support::simple_svg(10, 10));
        // A link's target is what its run holds: the killed run's link is to b.
        const QString orphan = dir.filePath(".qv-Ab12Cd.source");
        QVERIFY(QFile::link("b.svg", orphan));
        // A link to nothing has no source that a run could be holding, so it has to go as well.
        const QString dangling = dir.filePath(".qv-Gone99.source");
        QVERIFY(QFile::link("gone.svg", dangling));
        const quorvane::SourceLink live(dir.filePath("a.svg"));
        QVERIFY(QFileInfo(live.path()).isSymLink());
        // A killed save's sheet goes; the artist's files named like the
        // program's temporaries, but of no kind it makes here, stay.
        const QString sheet_left = dir.filePath(".qv-Sh33t1.csv");
        test_support::write_file(sheet_left, "file,title,description,keywords\n");
        const QStringList artists{dir.filePath(".qv-Ab12Cd.svg"), dir.filePath(".qv-Ab12Cd"),
                                  dir.filePath(".qv-Ab12Cd.sources")};
        for (const QString& path : artists)
            test_support::write_file(path, "the artist's");
        ConversionWorker worker({dir.filePath("a.svg")}, dir.filePath("Microstock_Ready"),
                                {"adobestock"}, 1, false);
        QVERIFY(run_to_end(worker).finished);
        // isSymLink() looks at the link itself, while QFile::exists() would follow it and answer
        // false for the dangling one even if it were still there.
        QVERIFY(!QFileInfo(orphan).isSymLink());
        QVERIFY(!QFileInfo(dangling).isSymLink());
        QVERIFY(!QFile::exists(sheet_left));
        for (const QString& path : artists)
            QCOMPARE(test_support::read_file(path), QByteArray("the artist's"));
        QVERIFY(QFileInfo(live.path()).isSymLink());
        // Removing a link must not touch what it points to: b.svg was the target of a removed link
        // and is still there.
        QVERIFY(QFile::exists(dir.filePath("a.svg")));
        QVERIFY(QFile::exists(dir.filePath("b.svg")));
    }

    // A stop that comes while the renderer fails ends the run before the
    // fallback starts Inkscape.
    void stop_before_the_eps_fallback_starts_inkscape() {
        QTemporaryDir dir;
        QTemporaryDir bin;
        const QString record = bin.filePath("arguments");
        fake_inkscape(bin.path(), write_valid_eps);
        hide_inkscape(bin.path());
        test_support::write_file(dir.filePath("broken.svg"), "<svg");
        ConversionWorker worker({dir.filePath("broken.svg")}, dir.filePath("Microstock_Ready"),
                                {"shutterstock"}, 1, false);
        // The connection is direct, so the slot runs on the worker's own thread while the line is
        // being logged, and the request is set before the worker takes its next step. A queued
        // slot would run at some later moment and the test would depend on luck.
        QObject::connect(
            &worker, &ConversionWorker::log_update, &worker,
            [&](const QString& line) {
                if (line.endsWith(QLatin1String("falling back to Inkscape for EPS conversion.")))
                    worker.requestInterruption();
            },
            Qt::DirectConnection);
        const RunResult run = run_to_end(worker);
        // A stop is reported neither as a finished run nor as an error; callers see only that the
        // thread ends.
        QVERIFY(!run.finished);
        QCOMPARE(run.error, QString());
        // The fake writes this record before anything else, so its absence shows that it was not
        // started.
        QVERIFY(!QFile::exists(record));
        QCOMPARE(files_in(dir.filePath("Microstock_Ready/Shutterstock")), QStringList());
    }

    void stop_during_inkscape_leaves_nothing_behind() {
        QTemporaryDir dir;
        QTemporaryDir bin;
        // exec puts sleep in the shell's place, so the process the worker started is the very one
        // to be stopped. Its odd number of seconds makes it easy to find among all processes, and
        // the full path is needed because PATH holds only the fake.
        test_support::write_fake_inkscape(bin.path(), "exec /bin/sleep 987654");
        hide_inkscape(bin.path());
        test_support::write_file(dir.filePath("a.svg"), test_support::simple_svg(10, 10));
        test_support::write_file(dir.filePath("b.svg"), test_support::simple_svg(10, 10));
        const QString root = dir.filePath("Microstock_Ready");
        ConversionWorker worker({dir.filePath("a.svg"), dir.filePath("b.svg")}, root,
                                {"adobestock", "miricanvas"}, 1, false);
        // All three spies are set before start(), so no signal can slip by. The worker has a
        // finished signal of its own for a completed run, so the end of the thread is watched
        // through QThread's.
        QSignalSpy finished(&worker, &ConversionWorker::finished);
        QSignalSpy failed(&worker, &ConversionWorker::error_occurred);
        QSignalSpy ended(&worker, &QThread::finished);
        worker.start();
        // Waits until the fake really runs: a stop asked for earlier would be noticed between two
        // steps and would not test the killing of a running Inkscape.
        QTRY_VERIFY_WITH_TIMEOUT(0 < test_support::processes_with_argument("sleep 987654"), 20000);
        worker.requestInterruption();
        // The sleep would last for days, so a thread that ends within five seconds must have ended
        // the process instead of waiting for it.
        QVERIFY(ended.wait(5000));
        // Signals from the worker's thread are queued for this one. Delivering those still waiting
        // makes the zero counts below final.
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(test_support::processes_with_argument("sleep 987654"), 0);
        QCOMPARE(files_in(root + "/MiriCanvas"), QStringList());
        // AdobeStock's copy of the first file was complete before the crop began and stays. There
        // is none of b.svg, so the run did not go on to the second file.
        QCOMPARE(files_in(root + "/AdobeStock"), QStringList{"a.svg"});
    }

    void stop_during_a_render_leaves_no_temporary() {
        QTemporaryDir dir;
        test_support::write_file(dir.filePath("a.svg"), colour_artwork);
        test_support::write_file(dir.filePath("b.svg"), colour_artwork);
        const QString root = dir.filePath("Microstock_Ready");
        // Listed before the run, so that the check at the end asks only whether this run added
        // any, not whether the folder is empty.
        const QStringList temporaries_before = QDir::temp().entryList({"quorvane-*.png"});
        ConversionWorker worker({dir.filePath("a.svg"), dir.filePath("b.svg")}, root,
                                {"canva", "desainstock"}, 6, true);
        QSignalSpy finished(&worker, &ConversionWorker::finished);
        QSignalSpy failed(&worker, &ConversionWorker::error_occurred);
        QSignalSpy ended(&worker, &QThread::finished);
        QSignalSpy logged(&worker, &ConversionWorker::log_update);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(logged.size() >= 3, 20000); // inside the first file's renders
        worker.requestInterruption();
        QVERIFY(ended.wait(60000));
        QCOMPARE(finished.size(), 0);
        QCOMPARE(failed.size(), 0);
        // How far the first file got depends on timing, so either output may be absent. What may
        // not be there is a hidden temporary or anything of b.svg.
        for (const QString& folder : {QStringLiteral("Canva"), QStringLiteral("Desainstock")}) {
            for (const QString& name : files_in(root + "/" + folder))
                QVERIFY2(name == "a.png" || name == "a.jpg",
                         qPrintable(name)); // complete files only
        }
        QCOMPARE(QDir::temp().entryList({"quorvane-*.png"}), temporaries_before);
    }
};

// Runs on a QCoreApplication, so no display is needed. The event loop is still there for the spies
// that wait for the worker's thread.
QTEST_GUILESS_MAIN(TestRecipes)
#include "tst_recipes.moc"
