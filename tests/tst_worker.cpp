// The worker's run, driven directly on its own thread: order of the
// notifications, percentages, the one final notification, failures.

#include "base/file_kind.h"
#include "conversion/conversion_worker.h"
#include "conversion/platform_catalogue.h"
#include "conversion/svg_listing.h"
#include "test_support.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using quorvane::ConversionWorker;

namespace {

// Everything a worker sent, in order, as "kind: text" lines.
class Recorder : public QObject {
  public:
    // Every connection names the recorder as its receiver, so what the worker emits from its own
    // thread is queued to the thread the recorder lives in. The lambdas therefore append to events
    // without a lock, and because all four signals share one receiver their order of sending is
    // kept.
    explicit Recorder(ConversionWorker* worker) {
        connect(worker, &ConversionWorker::progress_update, this,
                [this](int value, const QString& text) {
                    events << QStringLiteral("progress: ") + QString::number(value) +
                                  QLatin1Char(' ') + text;
                });
        connect(worker, &ConversionWorker::log_update, this,
                [this](const QString& line) { events << QStringLiteral("log: ") + line; });
        // This is the worker's own signal, not the QThread::finished that run_worker waits for. A
        // failed run still ends its thread but leaves no "finished" line here.
        connect(worker, &ConversionWorker::finished, this,
                [this] { events << QStringLiteral("finished"); });
        connect(worker, &ConversionWorker::error_occurred, this,
                [this](const QString& text) { events << QStringLiteral("error: ") + text; });
    }
    // Filled only while the recorder's thread handles events, so it is complete only after the
    // thread has ended and the queue has been emptied.
    QStringList events;

    QStringList matching(const QString& prefix) const {
        QStringList found;
        for (const QString& event : events) {
            if (event.startsWith(prefix))
                found << event;
        }
        return found;
    }
};

// Runs a worker to its end and returns what it sent.
QStringList run_worker(ConversionWorker& worker) {
    // The recorder and the spy are both connected before the start, so that even the first
    // notification of a quick run is caught.
    Recorder recorder(&worker);
    QSignalSpy ended(&worker, &QThread::finished);
    worker.start();
    // The end may already have been counted before this line, and wait() would then look for a
    // further signal until its limit, so the spy is checked first. A run gets two minutes. qFail
    // marks the test as failed but does not leave the function, so the events so far are still
    // returned.
    if (ended.isEmpty() && !ended.wait(120000))
        QTest::qFail("the worker did not end", __FILE__, __LINE__);
    QCoreApplication::processEvents(); // deliver the queued notifications
    return recorder.events;
}

// Writes count equal drawings and returns their paths by index, so sources.at(2) is f002.svg.
// Tests rely on this match between the index and the name.
QStringList make_sources(const QString& dir, int count) {
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        // Zero-padded to three digits: 7 gives f007.svg. The arg() call applies to the literal
        // alone, so a percent sign in dir is left as it is.
        const QString path = dir + QStringLiteral("/f%1.svg").arg(i, 3, 10, QLatin1Char('0'));
        test_support::write_file(path, test_support::simple_svg(20, 10));
        paths << path;
    }
    return paths;
}

} // namespace

class TestWorker : public QObject {
    Q_OBJECT

  private slots:
    // The last dot cuts the name only when something other than dots stands before it. So ".svg"
    // and "..svg" stay whole, ".a.svg" loses its extension and gives ".a", and "a." loses just the
    // dot.
    void base_name_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("base_name");
        QTest::newRow("plain") << "logo.svg"
                               << "logo";
        QTest::newRow("two dots") << "logo.final.svg"
                                  << "logo.final";
        QTest::newRow("upper case") << "A.SVG"
                                    << "A";
        QTest::newRow("only an extension") << ".svg"
                                           << ".svg";
        QTest::newRow("leading dots") << "..svg"
                                      << "..svg";
        QTest::newRow("hidden with extension") << ".a.svg"
                                               << ".a";
        QTest::newRow("trailing dot") << "a."
                                      << "a";
        QTest::newRow("no dot") << "readme"
                                << "readme";
    }
    void base_name() {
        QFETCH(QString, file_name);
        QFETCH(QString, base_name);
        QCOMPARE(quorvane::base_name_of(file_name), base_name);
    }

    // The one rule for a name's kind, which the listing, the writers, the
    // check and the upload share.
    void file_kind_data() {
        QTest::addColumn<QString>("name");
        // The enum travels as an int, which QTest can store and print in a failure message without
        // further set-up.
        QTest::addColumn<int>("kind");
        using quorvane::FileKind;
        QTest::newRow("svg") << "logo.svg" << int(FileKind::svg);
        QTest::newRow("upper case") << "LOGO.SVG" << int(FileKind::svg);
        QTest::newRow("mixed case eps") << "a.Eps" << int(FileKind::eps);
        QTest::newRow("jpg") << "a.JPG" << int(FileKind::jpeg);
        QTest::newRow("jpeg is not ours") << "a.jpeg" << int(FileKind::other);
        QTest::newRow("png") << "a.b.png" << int(FileKind::png);
        QTest::newRow("zip") << "a.ZiP" << int(FileKind::zip);
        // Here the dot at the start does begin an extension, unlike in base_name_of, which takes
        // ".svg" as all name. The two rules differ, so neither can stand in for the other.
        QTest::newRow("only an extension") << ".eps" << int(FileKind::eps);
        QTest::newRow("no dot") << "eps" << int(FileKind::other);
        QTest::newRow("another extension") << "a.eps.txt" << int(FileKind::other);
        // Unicode's case folding would take the long s for an s.
        QTest::newRow("long s") << QString::fromUtf8("a.\u017Fvg") << int(FileKind::other);
    }
    void file_kind() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QCOMPARE(int(quorvane::file_kind_of(name)), kind);
    }

    // Compares the full list of events, so an extra, missing or swapped notification fails. The
    // files form the outer loop and the platforms the inner one: each file goes to AdobeStock and
    // then to MiriCanvas before the next begins.
    void notifications_come_in_order_with_truncated_percentages() {
        QTemporaryDir dir;
        const QStringList sources = make_sources(dir.path(), 3);
        const QString root = dir.path() + QStringLiteral("/Microstock_Ready");
        ConversionWorker worker(
            sources, root, {QStringLiteral("adobestock"), QStringLiteral("miricanvas")}, 1, false);
        // The environment belongs to the whole process, so PATH is saved here and put back as soon
        // as the worker has ended; the later tests would otherwise run with a PATH that holds only
        // drawings.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.path())); // no Inkscape: MiriCanvas gets copies
        const QStringList events = run_worker(worker);
        qputenv("PATH", path);

        // Filled by one arg() call with three strings, which replaces all the places in a single
        // pass.
        const QString copy = QStringLiteral("log: Copied SVG: %1/%2/%3.svg");
        QStringList expected{
            "log: Created directory: " + root + "/AdobeStock",
            "log: Created directory: " + root + "/MiriCanvas",
        };
        // For three files the percentages are 0, 33 and 66: the share done before the file starts,
        // cut to a whole number. 100 comes only with the closing text.
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'));
            expected << QStringLiteral("progress: %1 [%2/3] Processing %3.svg")
                            .arg(i * 100 / 3)
                            .arg(i + 1)
                            .arg(name)
                     << "log: Processing: " + name + ".svg" << copy.arg(root, "AdobeStock", name)
                     << "log: WARNING: Inkscape not found, falling back to basic cropping"
                     << copy.arg(root, "MiriCanvas", name);
        }
        // The metadata table is written once, after the last file, and only for AdobeStock in this
        // run. The worker's own finished signal must be the very last event.
        expected << "log: Created metadata CSV: " + root + "/AdobeStock/adobestock-metadata.csv"
                 << "progress: 100 Conversion completed!"
                 << "log: All conversions completed successfully!"
                 << "finished";
        QCOMPARE(events, expected);
        QCOMPARE(test_support::read_file(root + "/AdobeStock/f001.svg"),
                 test_support::read_file(sources.at(1)));
    }

    // Pins the floating-point result of index / total * 100, cut to an int. 29 / 100 * 100 comes
    // out just under 29 and gives 28; likewise 57 gives 56 and 58 gives 57, while 99 stays 99.
    // Multiplying first would give 29, 57 and 58 and fail here.
    void percentages_are_divided_before_multiplying() {
        QTemporaryDir dir;
        const QStringList sources = make_sources(dir.path(), 100);
        ConversionWorker worker(sources, dir.path() + "/out", {QStringLiteral("adobestock")}, 1,
                                false);
        Recorder recorder(&worker);
        QSignalSpy progress(&worker, &ConversionWorker::progress_update);
        QSignalSpy ended(&worker, &QThread::finished);
        worker.start();
        QVERIFY(ended.wait(60000));
        // One update for each of the 100 files and the closing one, so the update at index i
        // belongs to file i and index 100 is the end.
        QCOMPARE(progress.size(), 101);
        QCOMPARE(progress.at(29).at(0).toInt(), 28);
        QCOMPARE(progress.at(57).at(0).toInt(), 56);
        QCOMPARE(progress.at(58).at(0).toInt(), 57);
        QCOMPARE(progress.at(99).at(0).toInt(), 99);
        QCOMPARE(progress.at(100).at(0).toInt(), 100);
    }

    // A regular file stands where a parent folder is needed, so the output folders cannot be made.
    // The error must be the sole event: no log line, no progress and no finished signal.
    void output_root_under_a_file_ends_the_run_before_any_file() {
        QTemporaryDir dir;
        const QStringList sources = make_sources(dir.path(), 2);
        test_support::write_file(dir.path() + "/blocker", "not a folder");
        ConversionWorker worker(sources, dir.path() + "/blocker/Microstock_Ready",
                                {QStringLiteral("shutterstock"), QStringLiteral("canva")}, 1,
                                false);
        const QStringList events = run_worker(worker);
        QCOMPARE(events.size(), 1);
        // The expected start stops at the blocker, which leaves open which folder below it the
        // message names.
        QVERIFY2(
            events.first().startsWith("error: Cannot create directory " + dir.path() + "/blocker"),
            qPrintable(events.first()));
        QVERIFY(events.first().endsWith(QStringLiteral("Not a directory")));
    }

    void a_failing_third_file_keeps_earlier_outputs_and_ends_with_one_error() {
        QTemporaryDir dir;
        QStringList sources = make_sources(dir.path(), 4);
        // A folder named like an SVG is listed, and cannot be copied.
        QVERIFY(QDir().remove(sources.at(2)));
        QVERIFY(QDir().mkdir(sources.at(2)));
        const QString root = dir.path() + "/Microstock_Ready";
        ConversionWorker worker(sources, root, {QStringLiteral("adobestock")}, 1, false);
        const QStringList events = run_worker(worker);
        QVERIFY(events.last().startsWith("error: "));
        QVERIFY2(events.last().contains(QStringLiteral("not a regular file")),
                 qPrintable(events.last()));
        // A run ends either with finished or with one error, never both.
        QCOMPARE(events.filter(QStringLiteral("finished")).size(), 0);
        QCOMPARE(events.filter(QRegularExpression(QStringLiteral("^error: "))).size(), 1);
        // The first failure stops the run: f003 is not even announced, although nothing is wrong
        // with it.
        QCOMPARE(events.filter(QStringLiteral("Processing: f003.svg")).size(), 0);
        QVERIFY(QFile::exists(root + "/AdobeStock/f000.svg"));
        QVERIFY(QFile::exists(root + "/AdobeStock/f001.svg"));
        QVERIFY(!QFile::exists(root + "/AdobeStock/f002.svg"));
    }

    // Needs a file system that tells upper from lower case, since x.svg and x.SVG must be two
    // sources. Both have the base name x and so the output x.svg; the later source wins, which the
    // 30 by 30 drawing shows.
    void equal_base_names_write_to_the_same_output() {
        QTemporaryDir dir;
        test_support::write_file(dir.path() + "/x.svg", test_support::simple_svg(10, 10));
        test_support::write_file(dir.path() + "/x.SVG", test_support::simple_svg(30, 30));
        const QString root = dir.path() + "/Microstock_Ready";
        ConversionWorker worker({dir.path() + "/x.svg", dir.path() + "/x.SVG"}, root,
                                {QStringLiteral("adobestock")}, 1, false);
        const QStringList events = run_worker(worker);
        QCOMPARE(events.last(), QStringLiteral("finished"));
        // Hidden files are listed too, so a temporary file left behind by the overwriting would
        // show up here.
        QCOMPARE(QDir(root + "/AdobeStock").entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"adobestock-metadata.csv", "x.svg"}));
        QCOMPARE(test_support::read_file(root + "/AdobeStock/x.svg"),
                 test_support::simple_svg(30, 30));
        // One row for the one file.
        QCOMPARE(test_support::read_file(root + "/AdobeStock/adobestock-metadata.csv"),
                 QByteArray("Filename,Title,Keywords,Category,Releases\r\nx.svg,,,,\r\n"));
    }

    void a_folder_that_cannot_be_listed_gives_the_reason() {
        QTemporaryDir dir;
        const quorvane::SvgListing missing = quorvane::list_svg_files(dir.path() + "/gone");
        QVERIFY(missing.svg_files.isEmpty());
        // The reason is the system's own error text, first for a path that does not exist and
        // below for one that is a file.
        QCOMPARE(missing.error, QStringLiteral("No such file or directory"));
        test_support::write_file(dir.path() + "/file.svg", "x");
        QCOMPARE(quorvane::list_svg_files(dir.path() + "/file.svg").error,
                 QStringLiteral("Not a directory"));
    }

    // Names that a text built with chained arg() calls would corrupt reach
    // every text of the run as they are.
    void names_with_placeholders_show_as_they_are_data() {
        // With chained arg() calls a name such as a%1b.svg, once inserted, would have its own %1
        // replaced by the next argument. %L1 is the localised form of the same placeholder; the
        // doubled and the lone percent sign must also come through unchanged.
        QTest::addColumn<QString>("mark");
        for (const char* mark : {"%1", "%2", "%L1", "%%", "%"})
            QTest::newRow(mark) << QString::fromLatin1(mark);
    }

    void names_with_placeholders_show_as_they_are() {
        QFETCH(QString, mark);
        QTemporaryDir dir;
        // The mark stands in the folder as well as in both file names, so it reaches the texts
        // that show full paths and those that show only a name.
        const QString folder = dir.path() + "/w" + mark + "x";
        QVERIFY(QDir().mkdir(folder));
        const QString good = folder + "/a" + mark + "b.svg";
        const QString bad = folder + "/c" + mark + "d.svg";
        test_support::write_file(good, test_support::simple_svg(10, 10));
        QVERIFY(QDir().mkdir(bad)); // listed like a file, and cannot be read
        const QString root = folder + "/Microstock_Ready";
        ConversionWorker worker({good, bad}, root,
                                {QStringLiteral("adobestock"), QStringLiteral("canva")}, 1, false);
        const QStringList events = run_worker(worker);
        // Built by joining strings, since arg() here could damage the expected text in the same
        // way. The first file passes through both platforms; the second fails at 50 percent, so
        // neither a metadata line nor a finished signal follows.
        const QStringList expected{"log: Created directory: " + root + "/AdobeStock",
                                   "log: Created directory: " + root + "/Canva",
                                   "progress: 0 [1/2] Processing a" + mark + "b.svg",
                                   "log: Processing: a" + mark + "b.svg",
                                   "log: Copied SVG: " + root + "/AdobeStock/a" + mark + "b.svg",
                                   "log: Created PNG (transparent, scaled by 1x): " + root +
                                       "/Canva/a" + mark + "b.png",
                                   "progress: 50 [2/2] Processing c" + mark + "d.svg",
                                   "log: Processing: c" + mark + "d.svg",
                                   "error: Cannot read " + bad + ": not a regular file"};
        QCOMPARE(events, expected);
    }

    void catalogue_order_is_kept_whatever_the_ticking_order() {
        // The keys go in shuffled and come back in the order of the catalogue: desainstock is
        // given first and returned last.
        QCOMPARE(quorvane::in_catalogue_order({"desainstock", "canva", "shutterstock", "pngtree"}),
                 (QStringList{"shutterstock", "pngtree", "canva", "desainstock"}));
        // The full order is pinned here, so adding or moving a platform in the catalogue means
        // changing this list as well.
        QStringList keys;
        for (const auto& entry : quorvane::platform_catalogue())
            keys << QString::fromLatin1(entry.platform_key);
        QCOMPARE(keys, (QStringList{"shutterstock", "vectorstock", "pngtree", "dreamstime",
                                    "adobestock", "canva", "miricanvas", "desainstock"}));
    }
};

// Creates a core application without a GUI, which the queued notifications and the waits need for
// their event loop.
QTEST_GUILESS_MAIN(TestWorker)
#include "tst_worker.moc"
