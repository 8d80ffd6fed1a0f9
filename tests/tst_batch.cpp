// quorvane-batch run as a script runs it: its stdout lines against the
// window's log texts, its stderr, exit statuses and a stop by signal.

#include "base/file_io.h"
#include "base/native_path.h"
#include "conversion/platform_catalogue.h"
#include "conversion/svg_listing.h"
#include "test_support.h"
#include "writers/svg_renderer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Both the fake Inkscape's command line and the pattern that finds it. The
// fraction is this test's process id, as other tests hang fake children of
// their own; ten minutes bound what a failed run leaves behind.
QString hanging_child() {
    return QStringLiteral("sleep 600.%1").arg(QCoreApplication::applicationPid());
}

QString batch_program() {
    // The build tree holds tests/ and batch/ side by side.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../batch/quorvane-batch"));
}

// Whether the process has a handler installed for the signal (its SigCgt mask).
bool catches_signal(qint64 pid, int signal_number) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal_number - 1)) & 1;
    }
    return false;
}

QString system_reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

struct BatchResult {
    int exit_code = -1;
    QStringList out; // stdout split at newlines, empty lines kept
    QByteArray err;
};

QStringList lines_of(const QByteArray& bytes) {
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// An environment whose PATH holds only path_dirs, so that Inkscape is absent
// or fake as a test needs.
QProcessEnvironment environment_with_path(const QString& path_dirs) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), path_dirs);
    return environment;
}

BatchResult run_batch(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(batch_program(), arguments);
    BatchResult result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        QTest::qFail("quorvane-batch did not end", __FILE__, __LINE__);
        return result;
    }
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = lines_of(process.readAllStandardOutput());
    result.err = process.readAllStandardError();
    return result;
}

// The findings of one rule in a --check --json report.
QJsonArray findings_of(const BatchResult& check, const QString& rule_id) {
    QJsonArray found;
    const QJsonArray findings =
        QJsonDocument::fromJson(check.out.join('\n').toUtf8()).object()["findings"].toArray();
    for (const QJsonValue finding : findings) {
        if (finding["rule_id"].toString() == rule_id)
            found.append(finding);
    }
    return found;
}

// A folder of small SVGs inside a temporary directory, with an empty folder
// beside it for PATH.
struct Fixture {
    QTemporaryDir dir;
    QString art;
    QString no_programs;

    explicit Fixture(int file_count) {
        art = dir.path() + QStringLiteral("/art");
        no_programs = dir.path() + QStringLiteral("/bin");
        QDir().mkpath(art);
        QDir().mkpath(no_programs);
        for (int i = 0; i < file_count; ++i) {
            test_support::write_file(art + QStringLiteral("/f%1.svg").arg(i),
                                     test_support::simple_svg(20, 10));
        }
    }
    QString root() const { return quorvane::output_root_for(art); }
    // File names in the order the window lists them.
    QStringList names() const {
        QStringList names;
        for (const QString& path : quorvane::list_svg_files(art).svg_files)
            names << QFileInfo(path).fileName();
        return names;
    }
};

QStringList selection_lines(const QString& folder, qsizetype count) {
    return {QStringLiteral("Selected folder: ") + folder,
            QStringLiteral("Found %1 SVG files").arg(count),
            QStringLiteral("Output directory: ") + quorvane::output_root_for(folder)};
}

QStringList start_lines(qsizetype count, const QString& keys, int scale) {
    return {QStringLiteral("=== Starting Conversion ==="),
            QStringLiteral("Files to process: %1").arg(count),
            QStringLiteral("Selected platforms: ") + keys,
            QStringLiteral("Scale factor: %1x").arg(scale)};
}

// Every temporary of ours anywhere under folder (.qv-*), as find lists them.
QStringList temporaries_under(const QString& folder) {
    QProcess find;
    find.start("find", {folder, "-name", ".qv-*"});
    find.waitForFinished();
    return lines_of(find.readAllStandardOutput());
}

// After a killed run: a run for another platform sweeps everything it left.
void rerun_for_another_platform_leaves_nothing(const Fixture& fixture) {
    const BatchResult rerun = run_batch({"--platform", "adobestock", fixture.art},
                                        environment_with_path(fixture.no_programs));
    QCOMPARE(rerun.exit_code, 0);
    QCOMPARE(temporaries_under(fixture.art), QStringList());
}

bool child_is_running() {
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"),
                {QStringLiteral("-f"), hanging_child() + QLatin1Char('$')});
    pgrep.waitForFinished();
    return pgrep.exitCode() == 0;
}

} // namespace

class TestBatch : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY2(QFileInfo(batch_program()).isExecutable(),
                 qPrintable(QStringLiteral("build the quorvane-batch target first: ") +
                            batch_program()));
    }

    // The whole stdout of a completed run, line for line. Placeholders in the
    // per-file lines: {root} the output root, {base} the file's base name.
    void completed_run_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("trailing_slash");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("per_file");

        QTest::newRow("adobestock and canva")
            << QStringList{QStringLiteral("--platform"), QStringLiteral("adobestock,canva")}
            << false << QStringLiteral("adobestock, canva") << 1
            << QStringList{QStringLiteral("AdobeStock"), QStringLiteral("Canva")}
            << QStringList{QStringLiteral("Copied SVG: {root}/AdobeStock/{base}.svg"),
                           QStringLiteral(
                               "Created PNG (transparent, scaled by 1x): {root}/Canva/{base}.png")};
        // Given out of order, through a path ending in a slash, with no
        // Inkscape on PATH.
        QTest::newRow("miricanvas then canva, scaled, square, trailing slash")
            << QStringList{QStringLiteral("--platform"), QStringLiteral("miricanvas"),
                           QStringLiteral("--platform"), QStringLiteral("canva"),
                           QStringLiteral("--scale"),    QStringLiteral("2"),
                           QStringLiteral("--square")}
            << true << QStringLiteral("canva, miricanvas") << 2
            << QStringList{QStringLiteral("Canva"), QStringLiteral("MiriCanvas")}
            << QStringList{
                   QStringLiteral(
                       "Created PNG (transparent, 2000x2000px): {root}/Canva/{base}.png"),
                   QStringLiteral("WARNING: Inkscape not found, falling back to basic cropping"),
                   QStringLiteral("Copied SVG: {root}/MiriCanvas/{base}.svg")};
    }

    void completed_run() {
        QFETCH(QStringList, options);
        QFETCH(bool, trailing_slash);
        QFETCH(QString, keys);
        QFETCH(int, scale);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, per_file);
        Fixture fixture(2);

        const QString folder_argument =
            fixture.art + (trailing_slash ? QStringLiteral("/") : QString());
        const BatchResult result = run_batch(options + QStringList{folder_argument},
                                             environment_with_path(fixture.no_programs));

        const QStringList names = fixture.names();
        QStringList expected =
            selection_lines(fixture.art, names.size()) + start_lines(names.size(), keys, scale);
        for (const QString& folder : folders)
            expected << QStringLiteral("Created directory: %1/%2").arg(fixture.root(), folder);
        for (const QString& name : names) {
            expected << QStringLiteral("Processing: ") + name;
            for (QString line : per_file) {
                line.replace(QLatin1String("{root}"), fixture.root());
                line.replace(QLatin1String("{base}"), QFileInfo(name).completeBaseName());
                expected << line;
            }
        }
        // The platforms that publish a metadata CSV get theirs after the last file.
        for (const QString& folder : folders) {
            if (folder == QLatin1String("AdobeStock"))
                expected << QStringLiteral("Created metadata CSV: %1/AdobeStock/"
                                           "adobestock-metadata.csv")
                                .arg(fixture.root());
        }
        expected << QStringLiteral("All conversions completed successfully!");

        QCOMPARE(result.out, expected);
        QCOMPARE(result.exit_code, 0);
        // A pipe is no terminal: no progress bar.
        QCOMPARE(result.err, QByteArray());
    }

    void platform_choice_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("keys");
        QTest::newRow("repeated, out of order")
            << QStringList{QStringLiteral("--platform"), QStringLiteral("miricanvas"),
                           QStringLiteral("--platform"), QStringLiteral("adobestock")}
            << QStringLiteral("adobestock, miricanvas");
        QTest::newRow("comma separated, repeated key, upper case")
            << QStringList{QStringLiteral("--platform=canva,ADOBESTOCK,canva")}
            << QStringLiteral("adobestock, canva");
        QStringList all;
        for (const quorvane::PlatformEntry& entry : quorvane::platform_catalogue())
            all << QString::fromLatin1(entry.platform_key);
        QTest::newRow("all") << QStringList{QStringLiteral("--all")}
                             << all.join(QStringLiteral(", "));
        QTest::newRow("all with a key")
            << QStringList{QStringLiteral("--platform"), QStringLiteral("canva"),
                           QStringLiteral("--all")}
            << all.join(QStringLiteral(", "));
    }

    void platform_choice() {
        QFETCH(QStringList, options);
        QFETCH(QString, keys);
        Fixture fixture(1);
        const BatchResult result = run_batch(options + QStringList{fixture.art},
                                             environment_with_path(fixture.no_programs));
        QCOMPARE(result.exit_code, 0);
        QVERIFY(result.out.size() > 5);
        QCOMPARE(result.out.at(5), QStringLiteral("Selected platforms: ") + keys);
    }

    void progress_lines() {
        Fixture fixture(2);
        const BatchResult plain =
            run_batch({QStringLiteral("--platform"), QStringLiteral("adobestock"), fixture.art},
                      environment_with_path(fixture.no_programs));
        const BatchResult with_progress =
            run_batch({QStringLiteral("--progress"), QStringLiteral("--platform"),
                       QStringLiteral("adobestock"), fixture.art},
                      environment_with_path(fixture.no_programs));
        QCOMPARE(with_progress.exit_code, 0);
        // The log does not change; the progress goes to stderr only.
        QCOMPARE(with_progress.out, plain.out);

        const QStringList names = fixture.names();
        const QStringList expected = {
            QStringLiteral("   0% [1/2] Processing ") + names.at(0),
            QStringLiteral("  50% [2/2] Processing ") + names.at(1),
            QStringLiteral(" 100% Conversion completed!"),
        };
        const QRegularExpression elapsed(QStringLiteral(" \\(\\d+:\\d\\d\\)$"));
        QStringList without_time;
        for (const QString& line : lines_of(with_progress.err)) {
            QVERIFY2(elapsed.match(line).hasMatch(), qPrintable(line));
            without_time << QString(line).remove(elapsed);
        }
        QCOMPARE(without_time, expected);
    }

    // Nothing to convert: the window's selection lines, a reason on stderr,
    // status 2, and no output root.
    void nothing_to_convert_data() {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("empty folder") << QStringLiteral("empty");
        QTest::newRow("missing folder") << QStringLiteral("missing");
        QTest::newRow("no platform") << QStringLiteral("no platform");
    }

    void nothing_to_convert() {
        QFETCH(QString, case_name);
        Fixture fixture(1);
        QString folder = fixture.art;
        QStringList expected;
        QStringList options{QStringLiteral("--platform"), QStringLiteral("adobestock")};
        if (case_name == QLatin1String("empty")) {
            folder = fixture.dir.path() + QStringLiteral("/empty");
            QVERIFY(QDir().mkpath(folder));
            expected = {QStringLiteral("Selected folder: ") + folder,
                        QStringLiteral("WARNING: No SVG files found in the selected folder")};
        } else if (case_name == QLatin1String("missing")) {
            folder = fixture.dir.path() + QStringLiteral("/missing");
            expected = {QStringLiteral("Selected folder: ") + folder,
                        QStringLiteral("ERROR: Cannot read folder %1: %2")
                            .arg(folder, system_reason(ENOENT))};
        } else {
            options.clear();
            expected = selection_lines(folder, 1);
        }
        const BatchResult result =
            run_batch(options + QStringList{folder}, environment_with_path(fixture.no_programs));
        QCOMPARE(result.out, expected);
        QCOMPARE(result.exit_code, 2);
        QVERIFY(!result.err.isEmpty());
        QVERIFY(!QFileInfo::exists(quorvane::output_root_for(folder)));
    }

    // Rejected before anything is listed or written.
    void usage_errors_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("mentioned");
        QTest::addColumn<QString>("source_date_epoch"); // empty: unset
        const QString platform = QStringLiteral("--platform");
        const QString adobestock = QStringLiteral("adobestock");
        QTest::newRow("scale 11") << QStringList{platform, adobestock, QStringLiteral("--scale"),
                                                 QStringLiteral("11")}
                                  << QStringLiteral("'11'") << QString();
        QTest::newRow("scale 0") << QStringList{platform, adobestock, QStringLiteral("--scale=0")}
                                 << QStringLiteral("'0'") << QString();
        QTest::newRow("scale not a number")
            << QStringList{platform, adobestock, QStringLiteral("--scale"), QStringLiteral("2x")}
            << QStringLiteral("'2x'") << QString();
        QTest::newRow("unknown key among known ones")
            << QStringList{platform, QStringLiteral("canva,istock")} << QStringLiteral("'istock'")
            << QString();
        QTest::newRow("unknown option")
            << QStringList{platform, adobestock, QStringLiteral("--colour")}
            << QStringLiteral("colour") << QString();
        QTest::newRow("missing value")
            << QStringList{QStringLiteral("--all"), QStringLiteral("--scale")}
            << QStringLiteral("scale") << QString();
        // Every date in the outputs comes from it: a value that is no date
        // converts nothing rather than something else.
        QTest::newRow("dry run with a scale")
            << QStringList{QStringLiteral("--upload"),
                           QStringLiteral("--dry-run"),
                           platform,
                           adobestock,
                           QStringLiteral("--scale"),
                           QStringLiteral("2")}
            << QStringLiteral("dry run converts nothing") << QString();
        QTest::newRow("SOURCE_DATE_EPOCH not a number")
            << QStringList{platform, adobestock} << QStringLiteral("SOURCE_DATE_EPOCH")
            << QStringLiteral("yesterday");
    }

    void usage_errors() {
        QFETCH(QStringList, options);
        QFETCH(QString, mentioned);
        QFETCH(QString, source_date_epoch);
        Fixture fixture(1);
        QProcessEnvironment environment = environment_with_path(fixture.no_programs);
        environment.remove(QStringLiteral("SOURCE_DATE_EPOCH"));
        if (!source_date_epoch.isEmpty())
            environment.insert(QStringLiteral("SOURCE_DATE_EPOCH"), source_date_epoch);
        // The folder first, so that a trailing option can lack its value.
        const BatchResult result = run_batch(QStringList{fixture.art} + options, environment);
        QCOMPARE(result.exit_code, 2);
        QCOMPARE(result.out, QStringList());
        QVERIFY2(QString::fromUtf8(result.err).contains(mentioned), result.err.constData());
        QVERIFY(!QFileInfo::exists(fixture.root()));
    }

    void folder_count_errors() {
        Fixture fixture(1);
        for (const QStringList& arguments :
             {QStringList{QStringLiteral("--all")},
              QStringList{QStringLiteral("--all"), fixture.art, fixture.art}}) {
            const BatchResult result =
                run_batch(arguments, environment_with_path(fixture.no_programs));
            QCOMPARE(result.exit_code, 2);
            QCOMPARE(result.out, QStringList());
            QVERIFY(result.err.contains("FOLDER"));
        }
    }

    void failed_run() {
        Fixture fixture(1);
        // A file where the output root should go.
        test_support::write_file(fixture.root(), "not a folder");
        const BatchResult result =
            run_batch({QStringLiteral("--platform"), QStringLiteral("adobestock"), fixture.art},
                      environment_with_path(fixture.no_programs));
        const QStringList expected =
            selection_lines(fixture.art, 1) + start_lines(1, QStringLiteral("adobestock"), 1) +
            QStringList{QStringLiteral("ERROR: Cannot create directory %1: %2")
                            .arg(fixture.root(), system_reason(ENOTDIR))};
        QCOMPARE(result.out, expected);
        QCOMPARE(result.exit_code, 1);
        // The failure reaches a terminal whose log goes to a file.
        QCOMPARE(QString::fromUtf8(result.err), "quorvane-batch: " + expected.last().mid(7) + "\n");
    }

    // Art with no size or no ink fails its outputs, saying so, instead of
    // delivering a 1 x 1 pixel or blank file.
    void nothing_drawn_fails_its_outputs_data() {
        QTest::addColumn<QByteArray>("svg");
        QTest::addColumn<QString>("text");
        const QString no_size = QString::fromLatin1(quorvane::no_size_text);
        const QString no_ink = QString::fromLatin1(quorvane::no_ink_text);
        const QByteArray rect = "<rect width='10' height='10'/></svg>";
        QTest::newRow("zero width and height")
            << "<svg xmlns='http://www.w3.org/2000/svg' width='0' height='0'>" + rect << no_size;
        QTest::newRow("empty viewBox")
            << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 0 0'>" + rect << no_size;
        QTest::newRow("no ink") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='50' "
                                              "height='20'><rect width='10' height='10' "
                                              "fill='none'/><text/></svg>")
                                << no_ink;
    }
    void nothing_drawn_fails_its_outputs() {
        QFETCH(QByteArray, svg);
        QFETCH(QString, text);
        Fixture fixture(0);
        test_support::write_file(fixture.art + "/blank.svg", svg);
        for (const bool square : {false, true}) {
            QStringList arguments{"--keep-going", "--platform", "canva,shutterstock", fixture.art};
            if (square)
                arguments.prepend("--square");
            const BatchResult result =
                run_batch(arguments, environment_with_path(fixture.no_programs));
            QCOMPARE(result.exit_code, 1);
            QVERIFY(result.out.contains("ERROR creating EPS with librsvg: " + text));
            QVERIFY(result.out.contains("ERROR creating EPS with Inkscape fallback: " + text));
            QVERIFY(result.out.contains("ERROR processing blank.svg: " + text));
            QVERIFY(!QFile::exists(fixture.root() + "/Canva/blank.png"));
            QVERIFY(!QFile::exists(fixture.root() + "/Shutterstock/blank.eps"));
        }
    }

    // One broken SVG among good ones: by default it ends the run, as in the
    // window; with --keep-going it is logged and named, and the others are
    // delivered.
    void keep_going_past_a_broken_file_data() {
        QTest::addColumn<bool>("keep_going");
        QTest::newRow("default") << false;
        QTest::newRow("--keep-going") << true;
    }
    void keep_going_past_a_broken_file() {
        QFETCH(bool, keep_going);
        Fixture fixture(0);
        for (const char* name : {"a.svg", "c.svg"})
            test_support::write_file(fixture.art + "/" + name, test_support::simple_svg(20, 10));
        test_support::write_file(fixture.art + "/b.svg", "<svg xmlns='http://www.w3.org/2000/svg'");
        QStringList arguments{"--platform", "canva,adobestock", fixture.art};
        if (keep_going)
            arguments.prepend("--keep-going");
        const BatchResult result = run_batch(arguments, environment_with_path(fixture.no_programs));
        QCOMPARE(result.exit_code, 1);
        const QStringList canva =
            QDir(fixture.root() + "/Canva").entryList(QDir::Files | QDir::Hidden, QDir::Name);
        if (!keep_going) {
            // The files listed before the broken one, and nothing after it.
            QStringList before;
            for (const QString& name : fixture.names().first(fixture.names().indexOf("b.svg")))
                before.append(QString(name).replace(".svg", ".png"));
            before.sort();
            QCOMPARE(canva, before);
            QVERIFY2(result.out.last().startsWith("ERROR: "), qPrintable(result.out.last()));
            QCOMPARE(QString::fromUtf8(result.err),
                     "quorvane-batch: " + result.out.last().mid(7) + "\n");
            return;
        }
        QCOMPARE(canva, (QStringList{"a.png", "c.png"}));
        QCOMPARE(result.out.filter(QRegularExpression("^ERROR")).size(), 1);
        QVERIFY(result.out.filter(QRegularExpression("^ERROR"))
                    .first()
                    .startsWith("ERROR processing b.svg: "));
        QVERIFY(result.out.contains("Copied SVG: " + fixture.root() + "/AdobeStock/c.svg"));
        QCOMPARE(result.out.last(), "Conversion completed; 1 of 3 files failed: b.svg");
        QVERIFY2(result.err.contains("quorvane-batch: 1 file(s) failed: b.svg"), result.err);
    }

    // A sheet with a fault ends the run before it makes anything, with the
    // line in the log and on standard error.
    void faulty_metadata_sheet_converts_nothing() {
        Fixture fixture(2);
        test_support::write_file(fixture.art + "/metadata.csv",
                                 "file,title,description,keywords\r\nf0.svg,\"open,,\r\n");
        const BatchResult result = run_batch({"--platform", "canva,shutterstock", fixture.art},
                                             environment_with_path(fixture.no_programs));
        QCOMPARE(result.exit_code, 1);
        const QString error =
            "metadata sheet " + fixture.art +
            "/metadata.csv, line 2: a quoted field has no closing quote; nothing was converted";
        QCOMPARE(result.out.last(), "ERROR: " + error);
        QCOMPARE(QString::fromUtf8(result.err), "quorvane-batch: " + error + "\n");
        QVERIFY(result.out.filter(QRegularExpression("^(Created|Processing)")).isEmpty());
        QVERIFY(!QFileInfo::exists(fixture.root()));
    }

    // --metadata-template writes the sheet from the SVGs, then refuses to
    // write over it; a run then reads it.
    void metadata_template() {
        Fixture fixture(2);
        const QString sheet = fixture.art + "/metadata.csv";
        const BatchResult first = run_batch({"--metadata-template", fixture.art},
                                            environment_with_path(fixture.no_programs));
        QCOMPARE(first.exit_code, 0);
        QCOMPARE(first.out, QStringList{"Created metadata sheet: " + sheet + " (2 row(s))"});
        QCOMPARE(test_support::read_file(sheet),
                 QByteArray("file,title,description,keywords\r\nf0.svg,,,\r\nf1.svg,,,\r\n"));

        test_support::write_file(sheet, "file,title,description,keywords\r\nf1.svg,Mine,,\r\n");
        const BatchResult again = run_batch({"--metadata-template", fixture.art},
                                            environment_with_path(fixture.no_programs));
        QCOMPARE(again.exit_code, 1);
        QCOMPARE(QString::fromUtf8(again.err),
                 "quorvane-batch: " + sheet +
                     " exists already; a template never replaces a sheet: move it away to write "
                     "a new one\n");
        QCOMPARE(test_support::read_file(sheet),
                 QByteArray("file,title,description,keywords\r\nf1.svg,Mine,,\r\n"));
        QCOMPARE(QDir(fixture.art).entryList(QDir::Files | QDir::Hidden).size(), 3);

        const BatchResult run = run_batch({"--platform", "canva", fixture.art},
                                          environment_with_path(fixture.no_programs));
        QCOMPARE(run.exit_code, 0);
        QVERIFY(run.out.contains("Metadata sheet: " + sheet + " (1 row(s))"));

        const BatchResult mixed = run_batch({"--metadata-template", "--all", fixture.art},
                                            environment_with_path(fixture.no_programs));
        QCOMPARE(mixed.exit_code, 2);
        QVERIFY(mixed.err.contains("--metadata-template goes alone with FOLDER, not with --all"));
    }

    void stop_by_signal_data() {
        QTest::addColumn<int>("signal_number");
        QTest::addColumn<bool>("whole_group");
        QTest::newRow("SIGINT") << SIGINT << false;
        QTest::newRow("SIGTERM") << SIGTERM << false;
        // A terminal closed, a remote session dropped.
        QTest::newRow("SIGHUP") << SIGHUP << false;
        // As a terminal's Ctrl-C, which reaches Inkscape too.
        QTest::newRow("SIGINT to the process group") << SIGINT << true;
    }

    void stop_by_signal() {
        QFETCH(int, signal_number);
        QFETCH(bool, whole_group);
        QVERIFY2(!child_is_running(), "a hanging child of an earlier run is still there");
        Fixture fixture(2);
        test_support::write_fake_inkscape(fixture.no_programs, "exec " + hanging_child().toUtf8());
        const QStringList arguments{QStringLiteral("--platform"), QStringLiteral("miricanvas"),
                                    fixture.art};

        QProcess process;
        process.setProcessEnvironment(
            environment_with_path(fixture.no_programs + QStringLiteral(":/usr/bin:/bin")));
        if (whole_group) {
            // setsid executes the program in place, in a group of its own.
            const QString setsid = QStandardPaths::findExecutable(QStringLiteral("setsid"));
            if (setsid.isEmpty())
                QSKIP("no setsid program");
            process.start(setsid, QStringList{batch_program()} + arguments);
        } else {
            process.start(batch_program(), arguments);
        }
        QByteArray out;
        // Stopped while Inkscape runs for the first file.
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += process.readAllStandardOutput()).contains("Processing: ") && child_is_running(),
            20000);
        const auto pid = static_cast<pid_t>(process.processId());
        if (whole_group)
            QCOMPARE(::getpgid(pid), pid);
        QCOMPARE(::kill(whole_group ? -pid : pid, signal_number), 0);
        QVERIFY(process.waitForFinished(20000));
        out += process.readAllStandardOutput();

        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 130);
        const QStringList expected =
            selection_lines(fixture.art, 2) + start_lines(2, QStringLiteral("miricanvas"), 1) +
            QStringList{QStringLiteral("Created directory: ") + fixture.root() +
                            QStringLiteral("/MiriCanvas"),
                        QStringLiteral("Processing: ") + fixture.names().at(0),
                        QStringLiteral("Conversion stopped by user")};
        QCOMPARE(lines_of(out), expected);
        QCOMPARE(process.readAllStandardError(),
                 QByteArray("quorvane-batch: Conversion stopped by user\n"));
        // No output and no temporary left behind, and Inkscape is gone.
        const QDir platform_folder(fixture.root() + QStringLiteral("/MiriCanvas"));
        QCOMPARE(platform_folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                           QDir::NoDotAndDotDot),
                 QStringList());
        QVERIFY(!child_is_running());
    }

    // --check alone reads what a run delivered; with platforms it runs first.
    void check_of_the_delivery() {
        Fixture fixture(1);
        const QProcessEnvironment environment = environment_with_path(fixture.no_programs);
        BatchResult result = run_batch({QStringLiteral("--check"), fixture.art}, environment);
        QCOMPARE(result.exit_code, 2); // nothing delivered yet
        QCOMPARE(result.out, QStringList());
        QVERIFY2(result.err.startsWith("quorvane-batch: no Microstock_Ready"),
                 result.err.constData());

        // An SVG copy passes Adobe Stock's rules, and so does its metadata CSV;
        // a 20 x 10 px PNG is far under Canva's 4 MP.
        result = run_batch(
            {QStringLiteral("--check"), QStringLiteral("--platform=adobestock"), fixture.art},
            environment);
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(result.out.last(),
                 QStringLiteral("Checked 2 files: 2 accepted, 0 with warnings, 0 refused"));
        result =
            run_batch({QStringLiteral("--check"), QStringLiteral("--platform=canva"), fixture.art},
                      environment);
        QCOMPARE(result.exit_code, 3);
        QCOMPARE(result.err, QByteArray("quorvane-batch: 1 delivered file(s) would be refused on 1 "
                                        "platform(s); the check's report says why\n"));
        QVERIFY(result.out.contains(QStringLiteral("All conversions completed successfully!")));
        QVERIFY2(result.out.contains(QStringLiteral("  REFUSED [1] PNG of at least 4 MP: 1 file")),
                 qPrintable(result.out.join('\n')));
        // The platforms the run chose are the ones judged; the earlier
        // delivery for Adobe Stock is not reported.
        QVERIFY2(result.out.filter(QRegularExpression("^AdobeStock: ")).isEmpty(),
                 qPrintable(result.out.join('\n')));
        QVERIFY2(result.out.filter(QStringLiteral("    to do: "))
                     .value(0)
                     .contains(QStringLiteral("needs scale")),
                 qPrintable(result.out.join('\n')));

        // The same judgement as JSON, without converting again.
        const QStringList before =
            QDir(fixture.root() + QStringLiteral("/Canva")).entryList(QDir::Files);
        result = run_batch({QStringLiteral("--check"), QStringLiteral("--json"), fixture.art},
                           environment);
        QCOMPARE(result.exit_code, 3);
        const QJsonObject report = QJsonDocument::fromJson(result.out.join('\n').toUtf8()).object();
        QCOMPARE(report.value(QStringLiteral("exit_status")).toInt(), 3);
        QVERIFY(!report.value(QStringLiteral("findings")).toArray().isEmpty());
        QCOMPARE(report.value(QStringLiteral("platforms")).toArray().size(), 2); // all there is
        QCOMPARE(QDir(fixture.root() + QStringLiteral("/Canva")).entryList(QDir::Files), before);

        // Converting first, standard output still holds the JSON alone.
        result = run_batch({QStringLiteral("--check"), QStringLiteral("--json"),
                            QStringLiteral("--platform=canva"), fixture.art},
                           environment);
        QCOMPARE(result.exit_code, 3);
        QJsonParseError parse_error;
        QJsonDocument::fromJson(result.out.join('\n').toUtf8(), &parse_error);
        QCOMPARE(parse_error.error, QJsonParseError::NoError);
        QVERIFY(result.err.contains("All conversions completed successfully!"));

        result = run_batch({QStringLiteral("--json"), fixture.art}, environment);
        QCOMPARE(result.exit_code, 2);
    }

    // On a terminal the check shows "checking N/M" on one line of standard
    // error and clears it before the report; on a pipe it prints nothing
    // (check_of_the_delivery compares standard error whole).
    void check_progress_on_a_terminal() {
        const QString script = QStringLiteral("/usr/bin/script");
        if (!QFileInfo(script).isExecutable())
            QSKIP("script (bsdutils) is missing: no terminal to run the check on");
        Fixture fixture(3);
        const QProcessEnvironment environment = environment_with_path(fixture.no_programs);
        QCOMPARE(run_batch({QStringLiteral("--platform=adobestock"), fixture.art}, environment)
                     .exit_code,
                 0);
        // script gives the program a terminal for both streams and copies
        // what it shows to its own standard output.
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(script,
                      {QStringLiteral("-qefc"),
                       QStringLiteral("'%1' --check '%2'").arg(batch_program(), fixture.art),
                       QStringLiteral("/dev/null")});
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray shown = process.readAllStandardOutput();
        // Three SVGs and the metadata CSV.
        const qsizetype line = shown.lastIndexOf("\r\033[Kchecking 4/4");
        QVERIFY2(line >= 0, shown.constData());
        const qsizetype report = shown.indexOf("Checked 4 files", line);
        QVERIFY2(report > line, shown.constData());
        QVERIFY2(shown.mid(line + 1, report - line - 1).contains("\r\033[K"), shown.constData());
    }

    // A run killed outright leaves its temporaries, and its children die with
    // it; the next run over the folder removes what no live run holds.
    void a_killed_run_is_cleaned_by_the_next() {
        QVERIFY2(!child_is_running(), "a hanging child of an earlier run is still there");
        Fixture fixture(1);
        test_support::write_fake_inkscape(fixture.no_programs, "exec " + hanging_child().toUtf8());
        QProcess process;
        process.setProcessEnvironment(
            environment_with_path(fixture.no_programs + QStringLiteral(":/usr/bin:/bin")));
        process.start(batch_program(),
                      {QStringLiteral("--platform"), QStringLiteral("miricanvas"), fixture.art});
        QTRY_VERIFY_WITH_TIMEOUT(child_is_running(), 20000);
        const QString folder = fixture.root() + QStringLiteral("/MiriCanvas");
        const auto temporaries = [&] {
            return QDir(folder).entryList({QStringLiteral(".qv-*")},
                                          QDir::Files | QDir::Hidden | QDir::System);
        };
        QCOMPARE(temporaries().size(), 1); // Inkscape's output, in the making
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGKILL), 0);
        QVERIFY(process.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!child_is_running(), 10000);
        QCOMPARE(temporaries().size(), 1);

        // A live run's temporary is left alone; the killed run's goes.
        {
            quorvane::AtomicOutput live(
                test_support::owned_path(folder + QStringLiteral("/live.svg")));
            QCOMPARE(temporaries().size(), 2);
            test_support::write_fake_inkscape(fixture.no_programs, "exit 1");
            const BatchResult second =
                run_batch({QStringLiteral("--platform"), QStringLiteral("miricanvas"), fixture.art},
                          environment_with_path(fixture.no_programs));
            QCOMPARE(second.exit_code, 0);
            QCOMPARE(temporaries(), QStringList{quorvane::file_name_of(live.temp_path())});
        }
        QCOMPARE(temporaries(), QStringList());
    }

    // A run killed while Inkscape reads a source through the link beside it
    // (its name is not UTF-8): the next run, for another platform, leaves no
    // temporary anywhere under the folder.
    void a_killed_runs_source_link_goes_with_the_next_run() {
        QVERIFY2(!child_is_running(), "a hanging child of an earlier run is still there");
        Fixture fixture(0);
        const QByteArray art = QFile::encodeName(fixture.art);
        const int fd = ::open((art + "/caf\xe9.svg").constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        const QByteArray svg = test_support::simple_svg(10, 10);
        QCOMPARE(::write(fd, svg.constData(), size_t(svg.size())), ssize_t(svg.size()));
        ::close(fd);
        // QTemporaryDir cannot remove names it cannot decode.
        const auto remove_all = qScopeGuard([&] { QProcess::execute("rm", {"-rf", fixture.art}); });
        const auto ours = [&] { return temporaries_under(fixture.art); };
        test_support::write_fake_inkscape(fixture.no_programs, "exec " + hanging_child().toUtf8());
        QProcess process;
        process.setProcessEnvironment(
            environment_with_path(fixture.no_programs + ":/usr/bin:/bin"));
        process.start(batch_program(), {"--platform", "miricanvas", fixture.art});
        QTRY_VERIFY_WITH_TIMEOUT(child_is_running(), 20000);
        QCOMPARE(ours().filter(".source").size(), 1);
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGKILL), 0);
        QVERIFY(process.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!child_is_running(), 10000);
        QCOMPARE(ours().size(), 2); // the link, and Inkscape's output in the making

        rerun_for_another_platform_leaves_nothing(fixture);
    }

    // A run killed while libzip packs PNGTree's ZIP through its own sibling
    // of our temporary: the next run, for another platform, leaves no
    // temporary anywhere under the folder.
    void a_run_killed_while_packing_leaves_nothing_after_the_next() {
        Fixture fixture(0);
        QVERIFY(QFile::copy(QStringLiteral(QUORVANE_TEST_DATA "/colour_artwork.svg"),
                            fixture.art + "/art.svg"));
        const QString pngtree = fixture.root() + "/PNGTree";
        QVERIFY(QDir().mkpath(pngtree));
        const auto ours = [&] { return temporaries_under(fixture.art); };
        // Killed the moment libzip creates its file, seen through inotify.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto close_watch = qScopeGuard([&] { ::close(watch); });
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(pngtree).constData(), IN_CREATE) >= 0);
        QProcess process;
        process.setProcessEnvironment(environment_with_path(fixture.no_programs));
        process.start(batch_program(),
                      {"--platform", "pngtree", "--square", "--scale", "6", fixture.art});
        QVERIFY(process.waitForStarted());
        bool killed = false;
        QElapsedTimer waited;
        waited.start();
        while (!killed && waited.elapsed() < 120000) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 1000) <= 0)
                continue;
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && QByteArray(event->name).contains(".zip.")) {
                    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
                    killed = true;
                }
                at += qsizetype(sizeof(inotify_event)) + event->len;
            }
        }
        QVERIFY(killed);
        QVERIFY(process.waitForFinished(10000));
        QVERIFY2(!ours().filter(".zip.").isEmpty(), qPrintable(ours().join(", ")));

        rerun_for_another_platform_leaves_nothing(fixture);
    }

    // With a time limit, an Inkscape that never ends is ended, and the crop
    // falls back to a copy as for any failed run of it.
    void child_time_limit() {
        Fixture fixture(1);
        test_support::write_fake_inkscape(fixture.no_programs, "exec " + hanging_child().toUtf8());
        const BatchResult result = run_batch(
            {QStringLiteral("--child-timeout"), QStringLiteral("1"), QStringLiteral("--platform"),
             QStringLiteral("miricanvas"), fixture.art},
            environment_with_path(fixture.no_programs + QStringLiteral(":/usr/bin:/bin")));
        QCOMPARE(result.exit_code, 0);
        const QString warning =
            result.out.filter(QStringLiteral("WARNING: Inkscape cropping failed: ")).value(0);
        QVERIFY2(warning.endsWith(QStringLiteral(
                     "' ran longer than the time limit of 1 s and was ended., falling back "
                     "to basic cropping")),
                 qPrintable(result.out.join('\n')));
        QVERIFY(result.out.contains(QStringLiteral("Copied SVG: ") + fixture.root() +
                                    QStringLiteral("/MiriCanvas/f0.svg")));
        QVERIFY(!child_is_running());
    }

    // The window, closed by a signal as by its close button, exits normally.
    // The real Inkscape on a file that hangs its crop (a filter whose
    // feImage draws the filtered element): the limit ends it, the crop falls
    // back to the copy, and no Inkscape is left.
    void a_hanging_real_crop_ends_at_the_limit() {
        if (QStandardPaths::findExecutable(QStringLiteral("inkscape")).isEmpty())
            QSKIP("needs Inkscape");
        Fixture fixture(0);
        test_support::write_file(
            fixture.art + "/loop.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
            "width='100' height='100'><filter id='f'><feImage xlink:href='#r'/></filter>"
            "<rect id='r' width='50' height='50' filter='url(#f)'/></svg>");
        const BatchResult result =
            run_batch({"--child-timeout", "2", "--platform", "miricanvas", fixture.art},
                      QProcessEnvironment::systemEnvironment());
        QCOMPARE(result.exit_code, 0);
        QVERIFY2(result.out.filter("WARNING: Inkscape cropping failed: ")
                     .value(0)
                     .endsWith("' ran longer than the time limit of 2 s and was ended., falling "
                               "back to basic cropping"),
                 qPrintable(result.out.join('\n')));
        QVERIFY(result.out.contains("Copied SVG: " + fixture.root() + "/MiriCanvas/loop.svg"));
        QCOMPARE(test_support::processes_with_argument(fixture.art + "/"), 0);
    }

    // Inkscape ending by a signal under its share of the memory limit: the
    // crop falls back as in the window, but the exit status and a summary
    // say that the limit may have failed it.
    void a_crop_ended_within_the_memory_limit_is_not_hidden() {
        Fixture fixture(2);
        test_support::write_fake_inkscape(fixture.no_programs, "ulimit -c 0\nkill -SEGV $$");
        const BatchResult result =
            run_batch({"--memory-limit", "1G", "--platform", "miricanvas", fixture.art},
                      environment_with_path(fixture.no_programs + ":/usr/bin:/bin"));
        QCOMPARE(result.exit_code, 1);
        const QStringList warnings = result.out.filter("WARNING: Inkscape cropping failed: ");
        QCOMPARE(warnings.size(), 2);
        // A third of the budget each: one render and two Inkscape runs.
        QVERIFY2(warnings.first().endsWith(" died with signal 11 (Segmentation fault) within the "
                                           "memory limit of 341 MB., falling back to basic "
                                           "cropping"),
                 qPrintable(warnings.first()));
        QCOMPARE(result.out.last(), "All conversions completed successfully!");
        QVERIFY2(result.err.contains("quorvane-batch: 2 Inkscape run(s) ended within the memory "
                                     "limit of 341 MB each"),
                 result.err);
    }

    // An EPS that Inkscape could not make (here an empty one, as a page too
    // large for it gives) is a file not delivered: the run makes the rest,
    // then says so in its end line, on standard error and in its status.
    // Inkscape draws the file's EPS once; the next platform meets the same
    // failure in words of its own.
    void a_missing_eps_is_no_success() {
        if (QStandardPaths::findExecutable(QStringLiteral("inkscape")).isEmpty())
            QSKIP("needs Inkscape");
        Fixture fixture(0);
        test_support::write_file(
            fixture.art + "/flowed.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300'>"
            "<rect width='280' height='60' fill='#208040'/>"
            "<flowRoot style='font-size:40px'><flowRegion><rect y='100' width='260' "
            "height='180'/></flowRegion><flowPara>Words</flowPara></flowRoot></svg>");
        const QString eps_calls = fixture.dir.filePath("eps-calls");
        test_support::write_fake_inkscape(
            fixture.no_programs,
            "case \"$*\" in *--export-type=eps*) ;; *) exec /usr/bin/inkscape \"$@\";; esac\n"
            "echo eps >> '" +
                eps_calls.toUtf8() +
                "'\n"
                "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && : > \"$2\"; shift; done");
        const BatchResult result =
            run_batch({"--platform", "shutterstock,vectorstock", fixture.art},
                      environment_with_path(fixture.no_programs + ":/usr/bin:/bin"));
        const QString log = result.out.join('\n');
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(!log.contains("All conversions completed successfully!"), qPrintable(log));
        QCOMPARE(result.out.last(), "Conversion completed; 1 of 1 files failed: flowed.svg");
        QVERIFY2(result.out.contains("ERROR: flowed.svg not delivered: EPS for Shutterstock, EPS "
                                     "for Vectorstock (the lines above say why)"),
                 qPrintable(log));
        QVERIFY2(result.err.contains("quorvane-batch: 1 file(s) failed: flowed.svg"), result.err);
        // Inkscape's own failure is its own, and it is not run again.
        const QStringList errors = result.out.filter("ERROR creating EPS with ");
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[0].startsWith("ERROR creating EPS with Inkscape: Command '"),
                 qPrintable(errors[0]));
        QCOMPARE(errors[1], "ERROR creating EPS with Inkscape: Inkscape could not make this "
                            "file's EPS (see Shutterstock above); it is not tried again");
        QVERIFY2(!log.contains("falling back to Inkscape"), qPrintable(log));
        QCOMPARE(test_support::read_file(eps_calls), QByteArray("eps\n"));
        // What could be made was made.
        QVERIFY(QFileInfo::exists(fixture.root() + "/Vectorstock/flowed.jpg"));
        QCOMPARE(QDir(fixture.root() + "/Shutterstock").entryList(QDir::Files | QDir::Hidden),
                 QStringList());

        // The check names what the run could not deliver, per platform.
        const BatchResult check =
            run_batch({"--check", "--json", fixture.art}, QProcessEnvironment::systemEnvironment());
        QCOMPARE(check.exit_code, 3);
        QStringList missing;
        for (const QJsonValue finding : findings_of(check, "delivery.complete"))
            missing.append(finding["platform"].toString() + "/" + finding["file"].toString());
        QCOMPARE(missing, (QStringList{"Shutterstock/flowed.eps", "Vectorstock/flowed.eps"}));
    }

    // An image whose linked file is gone is named at conversion, and the
    // check refuses the delivery for it, with what to do; one that is there
    // is not named.
    void a_missing_linked_image_is_named() {
        Fixture fixture(0);
        test_support::write_file(fixture.art + "/here.png", QByteArray());
        test_support::write_file(
            fixture.art + "/linked.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
            "width='100' height='100'><rect width='60' height='60' fill='#2060c0'/>"
            "<image xlink:href='gone%20away.png' x='50' y='50' width='40' height='40'/>"
            "<image href='here.png' width='10' height='10'/>"
            "<image href='data:image/png;base64,AAAA' width='10' height='10'/></svg>");
        const BatchResult result = run_batch({"--platform", "canva", fixture.art},
                                             environment_with_path(fixture.no_programs));
        QCOMPARE(result.out.filter("linked image"),
                 QStringList{"WARNING: linked.svg: the linked image gone%20away.png is missing: "
                             "restore it or embed it"});
        const BatchResult check = run_batch({"--check", "--json", fixture.art},
                                            environment_with_path(fixture.no_programs));
        QCOMPARE(check.exit_code, 3);
        QStringList art;
        for (const QJsonValue finding : findings_of(check, "delivery.art"))
            art << finding["measured"].toString() << finding["advice"].toString();
        QCOMPARE(art, (QStringList{"the linked image gone%20away.png of linked.svg is missing",
                                   "restore it or embed it (Inkscape: Extensions > Images > "
                                   "Embed Images), and convert again"}));
    }

    // A name's control bytes never reach the terminal as they are: every
    // line the batch command prints (the log, the check's report, the
    // upload's lines, standard error) shows them as \xNN. And an upload
    // that ends with status 3 says why on standard error.
    void every_line_escapes_control_bytes_and_says_why() {
        Fixture fixture(0);
        const QString name = QStringLiteral("a\x1b[31mred");
        test_support::write_file(fixture.art + "/" + name + ".svg",
                                 test_support::simple_svg(20, 10));
        // Too small for Shutterstock: refused by the check, never sent.
        test_support::write_file(fixture.art + "/small.svg", test_support::simple_svg(20, 10));
        QProcessEnvironment environment = environment_with_path(fixture.no_programs);
        for (const char* variable : {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"})
            environment.insert(variable, fixture.dir.path());
        const QString shown = QStringLiteral("a\\x1b[31mred");
        const QList<std::pair<QStringList, QString>> runs{
            {{"--platform", "shutterstock,canva", fixture.art}, "Processing: " + shown + ".svg"},
            {{"--check", fixture.art}, shown + ".eps"},
            {{"--upload", "--dry-run", fixture.art}, shown + ".eps"},
        };
        for (const auto& [arguments, expected] : runs) {
            const BatchResult result = run_batch(arguments, environment);
            const QString all = result.out.join('\n') + QString::fromUtf8(result.err);
            QVERIFY2(!all.contains(QChar(0x1b)), qPrintable(arguments.join(' ')));
            QVERIFY2(all.contains(expected), qPrintable(arguments.join(' ') + ":\n" + all));
            if (arguments.contains("--upload")) {
                QCOMPARE(result.exit_code, 3);
                QVERIFY2(QString::fromUtf8(result.err)
                             .contains(QRegularExpression(
                                 "^quorvane-batch: \\d+ file\\(s\\) refused by the check were "
                                 "not sent \\(dry run: nothing was sent\\)",
                                 QRegularExpression::MultilineOption)),
                         result.err);
            }
        }
    }

    void window_closes_on_stop_signals_data() {
        QTest::addColumn<int>("signal_number");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void window_closes_on_stop_signals() {
        QFETCH(int, signal_number);
        const QString window_program = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                       QStringLiteral("/../quorvane"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess window;
        window.setProcessEnvironment(environment);
        window.start(window_program, QStringList());
        QVERIFY(window.waitForStarted());
        // Once its handler is installed, a signal waits in the window's pipe
        // for the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(catches_signal(window.processId(), signal_number), 20000);
        QCOMPARE(::kill(static_cast<pid_t>(window.processId()), signal_number), 0);
        QVERIFY(window.waitForFinished(20000));
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 0);
    }

    void help_and_version() {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const BatchResult help = run_batch({QStringLiteral("--help")}, environment);
        QCOMPARE(help.exit_code, 0);
        QCOMPARE(help.err, QByteArray());
        const QString text = help.out.join(QLatin1Char('\n'));
        for (const quorvane::PlatformEntry& entry : quorvane::platform_catalogue()) {
            const QRegularExpression row(
                QStringLiteral("^  %1 +%2$")
                    .arg(QRegularExpression::escape(QString::fromLatin1(entry.platform_key)),
                         QRegularExpression::escape(QString::fromUtf8(entry.platform_text))),
                QRegularExpression::MultilineOption);
            QVERIFY2(row.match(text).hasMatch(), entry.platform_key);
        }
        QVERIFY(text.contains(QStringLiteral("130")));

        const BatchResult version = run_batch({QStringLiteral("--version")}, environment);
        QCOMPARE(version.exit_code, 0);
        QCOMPARE(version.out, QStringList{QStringLiteral("quorvane-batch " QUORVANE_VERSION)});
    }
};

QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
