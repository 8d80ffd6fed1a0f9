// The same art and settings give the same bytes in every output, whatever
// the clock, the files' times, the order of work or the number of render
// lanes; the dates outputs carry come from SOURCE_DATE_EPOCH or a fixed rule.

#include "base/native_path.h"
#include "conversion/conversion_worker.h"
#include "conversion/platform_catalogue.h"
#include "test_support.h"
#include "writers/inkscape_export.h"
#include "writers/output_date.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

using namespace quorvane;

namespace {

// Every file under root, by its path below root.
QMap<QString, QByteArray> tree_bytes(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), test_support::read_file(path));
    }
    return files;
}

// The DOS time and date of each entry of a ZIP, read from its central
// directory (the archive has no comment: its end record is last).
QList<QPair<quint16, quint16>> zip_entry_times(const QByteArray& zip) {
    QList<QPair<quint16, quint16>> times;
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(zip.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(zip.constData() + at); };
    if (zip.size() < 22 || u32(zip.size() - 22) != 0x06054b50)
        return times;
    qsizetype at = u32(zip.size() - 22 + 16);
    for (int i = 0; i < u16(zip.size() - 22 + 10) && u32(at) == 0x02014b50; ++i) {
        times.append({u16(at + 12), u16(at + 14)});
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    return times;
}

QByteArray creation_date_line(const QByteArray& eps) {
    for (const QByteArray& line : eps.split('\n')) {
        if (line.startsWith("%%CreationDate:"))
            return line;
    }
    return {};
}

QStringList all_platforms() {
    QStringList keys;
    for (const PlatformEntry& entry : platform_catalogue())
        keys << QString::fromLatin1(entry.platform_key);
    return keys;
}

bool run_worker(const QStringList& sources, const QString& root, const QStringList& platforms,
                int lanes) {
    ConversionWorker worker(sources, root, platforms, 1, false);
    worker.set_render_children(lanes);
    const test_support::RunResult run = test_support::run_to_end(worker);
    if (!run.error.isEmpty())
        qWarning() << run.error;
    return run.finished;
}

// Sets (or with no value, unsets) an environment variable for the scope,
// restoring it after.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::optional<QByteArray>& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name)) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
        tzset();
    }
    ~ScopedVariable() {
        if (had_)
            qputenv(name_, previous_);
        else
            qunsetenv(name_);
        tzset();
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    bool had_;
    QByteArray previous_;
};

const QByteArray titled_art =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30" viewBox="0 0 40 30">)"
    R"(<title>Harbour at dawn</title><desc>Two boats by the pier</desc>)"
    R"(<rect x="2" y="2" width="20" height="12" fill="#2a6"/>)"
    R"(<circle cx="30" cy="20" r="8" fill="#c33" opacity="0.6"/></svg>)";

} // namespace

class TestReproducible : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { test_support::use_private_temporary_folder(); }

    // Two conversions of the same art into the same folder, the second a
    // while later, with the sources' times changed, the files in the other
    // order and three render lanes instead of one, leave the same bytes in
    // every output of every platform, dated by the fixed rule.
    void same_art_gives_same_bytes() {
        const ScopedVariable no_epoch("SOURCE_DATE_EPOCH", std::nullopt);
        QTemporaryDir dir;
        const QString art = dir.filePath(QStringLiteral("art"));
        QVERIFY(QDir().mkpath(art));
        QStringList sources;
        for (const char* icon : {"mdi-star.svg", "flagicons-ec.svg", "openmoji-1F39A.svg"}) {
            const QString to = art + QLatin1Char('/') + QLatin1String(icon);
            QVERIFY(
                QFile::copy(QStringLiteral(QUORVANE_BENCH_CORPUS "/") + QLatin1String(icon), to));
            sources << to;
        }
        sources << art + QStringLiteral("/titled.svg");
        test_support::write_file(sources.last(), titled_art);
        const QString root = art + QStringLiteral("/Microstock_Ready");

        QVERIFY(run_worker(sources, root, all_platforms(), 1));
        const QMap<QString, QByteArray> first = tree_bytes(root);
        // All eight platforms' outputs: Shutterstock 4 EPS, Vectorstock and
        // Dreamstime 4 pairs each, PNGTree 4 ZIPs, AdobeStock and MiriCanvas
        // 4 SVGs each, Canva 4 PNGs, Desainstock 4 JPEGs; Shutterstock's and
        // AdobeStock's metadata CSVs, whose rows follow the names, not the order
        // of the work.
        QCOMPARE(first.size(), 4 * 10 + 2);

        QThread::msleep(1100); // past a second of the clock
        for (const QString& source : sources) {
            QFile file(source);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-400),
                                     QFileDevice::FileModificationTime));
        }
        QStringList reversed = sources;
        std::reverse(reversed.begin(), reversed.end());
        QVERIFY(run_worker(reversed, root, all_platforms(), 3));
        const QMap<QString, QByteArray> second = tree_bytes(root);

        QCOMPARE(second.keys(), first.keys());
        for (auto it = first.cbegin(); it != first.cend(); ++it)
            QVERIFY2(second.value(it.key()) == it.value(), qPrintable(it.key() + " differs"));

        // 1980-01-01 00:00:00 UTC, the earliest a ZIP entry can hold.
        for (auto it = first.cbegin(); it != first.cend(); ++it) {
            if (it.key().endsWith(QLatin1String(".eps")))
                QCOMPARE(creation_date_line(it.value()),
                         QByteArray("%%CreationDate: Tue Jan  1 00:00:00 1980"));
            if (it.key().endsWith(QLatin1String(".zip"))) {
                const auto times = zip_entry_times(it.value());
                QCOMPARE(times.size(), 2);
                for (const auto& [time, date] : times) {
                    QCOMPARE(time, quint16(0));
                    QCOMPARE(date, quint16((0 << 9) | (1 << 5) | 1));
                }
            }
        }
    }

    // SOURCE_DATE_EPOCH dates the EPS and the ZIP's entries, in UTC whatever
    // the zone.
    void source_date_epoch_dates_the_outputs() {
        const ScopedVariable epoch("SOURCE_DATE_EPOCH", "1000000000"); // 2001-09-09 01:46:40 UTC
        const ScopedVariable zone("TZ", "EST5EDT");
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("titled.svg"));
        test_support::write_file(source, titled_art);
        const QString root = dir.filePath(QStringLiteral("Microstock_Ready"));
        QVERIFY(run_worker({source}, root,
                           {QStringLiteral("shutterstock"), QStringLiteral("pngtree")}, 1));
        QCOMPARE(creation_date_line(test_support::read_file(root + "/Shutterstock/titled.eps")),
                 QByteArray("%%CreationDate: Sun Sep  9 01:46:40 2001"));
        const auto times = zip_entry_times(test_support::read_file(root + "/PNGTree/titled.zip"));
        QCOMPARE(times.size(), 2);
        for (const auto& [time, date] : times) {
            QCOMPARE(time, quint16((1 << 11) | (46 << 5) | (40 / 2)));
            QCOMPARE(date, quint16(((2001 - 1980) << 9) | (9 << 5) | 9));
        }
    }

    void source_date_epoch_values_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("date"); // -1: refused, the fixed date used
        QTest::newRow("the epoch") << QByteArray("0") << qint64(0);
        QTest::newRow("a date") << QByteArray("1000000000") << qint64(1000000000);
        QTest::newRow("the last second of 9999")
            << QByteArray("253402300799") << qint64(253402300799);
        QTest::newRow("past 9999") << QByteArray("253402300800") << qint64(-1);
        QTest::newRow("empty") << QByteArray("") << qint64(-1);
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("exponent") << QByteArray("1e9") << qint64(-1);
        QTest::newRow("a date in words") << QByteArray("2001-09-09") << qint64(-1);
        QTest::newRow("blank around") << QByteArray(" 5") << qint64(-1);
    }
    void source_date_epoch_values() {
        QFETCH(QByteArray, value);
        QFETCH(qint64, date);
        const ScopedVariable epoch("SOURCE_DATE_EPOCH", value);
        QCOMPARE(qint64(output_date()), date < 0 ? qint64(fixed_output_date) : date);
        QCOMPARE(source_date_epoch_problem().isEmpty(), date >= 0);
    }

    // An EPS another program dated gets the output date in its header, in
    // place where the old date leaves room, else by writing the file again.
    void stamps_eps_creation_date_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray head = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: cairo 1.16.0\n";
        const QByteArray tail = "%%Pages: 1\n%%EndComments\n0 0 moveto\n%%EOF\n";
        const QByteArray ours = "%%CreationDate: Tue Jan  1 00:00:00 1980";
        QTest::newRow("cairo's clock") << head + "%%CreationDate: Thu Dec 17 00:41:17 2026\n" + tail
                                       << head + ours + "\n" + tail;
        QTest::newRow("a longer date, padded")
            << head + "%%CreationDate: (D:20261217004117+01'00') Thursday\n" + tail
            << head + ours + QByteArray(10, ' ') + "\n" + tail;
        QTest::newRow("a shorter date, written again")
            << head + "%%CreationDate: (12/17/26)\n" + tail << head + ours + "\n" + tail;
        QTest::newRow("CRLF lines") << head + "%%CreationDate: Thu Dec 17 00:41:17 2026\r\n" + tail
                                    << head + ours + "\r\n" + tail;
        QTest::newRow("no date") << head + tail << head + tail;
        QTest::newRow("past the header")
            << head + tail + "%%CreationDate: Thu Dec 17 00:41:17 2026\n"
            << head + tail + "%%CreationDate: Thu Dec 17 00:41:17 2026\n";
    }
    void stamps_eps_creation_date() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const ScopedVariable no_epoch("SOURCE_DATE_EPOCH", std::nullopt);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.eps"));
        test_support::write_file(path, before);
        stamp_eps_creation_date(test_support::owned_path(path));
        QCOMPARE(test_support::read_file(path), after);
    }

    // Inkscape's EPS (the fallback's) is dated by the clock too: two exports
    // a second apart come out the same, with the output date.
    void inkscape_eps_is_reproducible() {
        const QString inkscape = QStandardPaths::findExecutable(QStringLiteral("inkscape"));
        if (inkscape.isEmpty())
            QSKIP("Inkscape is not installed");
        const ScopedVariable epoch("SOURCE_DATE_EPOCH", "1000000000");
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("titled.svg"));
        test_support::write_file(source, titled_art);
        QList<QByteArray> made;
        for (int i = 0; i < 2; ++i) {
            if (i > 0)
                QThread::msleep(1100);
            const QString output = dir.filePath(QStringLiteral("out%1.eps").arg(i));
            InkscapeExport job(
                inkscape,
                {QStringLiteral("--export-width=80"), QStringLiteral("--export-type=eps")},
                test_support::owned_path(output), source);
            const InkscapeResult result = job.finish({});
            QVERIFY2(result.outcome == InkscapeOutcome::Success, qPrintable(result.error));
            made << test_support::read_file(output);
        }
        QCOMPARE(creation_date_line(made[0]),
                 QByteArray("%%CreationDate: Sun Sep  9 01:46:40 2001"));
        QVERIFY(made[0] == made[1]);
    }

    // Inkscape reads a source whose name is not UTF-8 through a link of a
    // random name, and writes the name it read into the crop: the crop names
    // the source instead, the same each time.
    void inkscape_crop_names_its_source() {
        const QString inkscape = QStandardPaths::findExecutable(QStringLiteral("inkscape"));
        if (inkscape.isEmpty())
            QSKIP("Inkscape is not installed");
        QTemporaryDir dir;
        const QString source = path_from_native(QFile::encodeName(dir.path()) + "/caf\xe9.svg");
        // Qt's files would write another name: the bytes go to the system as they are.
        test_support::write_file(dir.filePath(QStringLiteral("art.svg")), titled_art);
        QCOMPARE(::rename(QFile::encodeName(dir.filePath(QStringLiteral("art.svg"))).constData(),
                          native_path(source).constData()),
                 0);
        const auto remove_source = qScopeGuard([&] { ::remove(native_path(source).constData()); });
        QList<QByteArray> made;
        for (int i = 0; i < 2; ++i) {
            const QString output = dir.filePath(QStringLiteral("crop%1.svg").arg(i));
            InkscapeExport job(
                inkscape,
                {QStringLiteral("--export-area-drawing"), QStringLiteral("--export-type=svg")},
                test_support::owned_path(output), source);
            const InkscapeResult result = job.finish({});
            QVERIFY2(result.outcome == InkscapeOutcome::Success, qPrintable(result.error));
            made << test_support::read_file(output);
        }
        QVERIFY(made[0] == made[1]);
        QVERIFY(!made[0].contains("/.qv-") && !made[0].contains("\".qv-"));
        QVERIFY(made[0].contains(QStringLiteral("docname=\"caf\u00e9.svg\"").toUtf8()));
    }
};

QTEST_GUILESS_MAIN(TestReproducible)
#include "tst_reproducible.moc"
