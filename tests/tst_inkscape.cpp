/*
 * Checks how a child process is run and how its end is reported, mostly with short shell scripts
 * in the place of Inkscape. A script records what it sees, such as its arguments, memory limit or
 * process id, in a file of the test's temporary folder, and the test reads that file once
 * run_inkscape has returned or thrown. An ended or missing program comes back as an outcome with
 * an error text, while a stop request and a file that cannot be executed arrive as exceptions. The
 * last test runs an installed Inkscape and is skipped without one.
 */
#include "test_support.h"

#include "base/failure.h"
#include "base/memory_budget.h"
#include "writers/inkscape.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>

#include <atomic>
#include <cerrno>
#include <signal.h>
#include <thread>

using quorvane::InkscapeOutcome;
using quorvane::run_inkscape;

class TestInkscape : public QObject {
    Q_OBJECT

  private slots:
    void reports_exit_status_and_signal_data();
    void reports_exit_status_and_signal();
    void passes_arguments_unchanged();
    void caps_child_memory();
    void an_end_under_the_cap_names_it_data();
    void an_end_under_the_cap_names_it();
    void stop_kills_the_child();
    void stop_before_start_runs_nothing();
    void start_failures();
    void finds_inkscape_on_path();
    void real_inkscape_exports_drawing_area();
};

namespace {

// For runs that must go to their own end: a callback that answers true makes run_inkscape throw
// StopRequested.
const auto never_stop = [] { return false; };

// Restores PATH when a test that changed it ends, however it ends.
auto path_restorer() {
    // The old value is read when the guard is built, so build it before the first qputenv, and
    // keep it in a named variable: a discarded guard restores at once.
    return qScopeGuard([previous = qgetenv("PATH")] { qputenv("PATH", previous); });
}

} // namespace

// Folder names that a text built with chained arg() calls would corrupt.
void TestInkscape::reports_exit_status_and_signal_data() {
    QTest::addColumn<QString>("folder");
    // With a text such as "'%1' returned %2", folder p%1q survives the first arg() but then takes
    // the second value in place of its own %1; folder %2 has its name replaced together with the
    // real %2.
    for (const char* name : {"plain", "p%1q", "%2", "%L1", "a%%b", "100%"})
        QTest::newRow(name) << QString::fromUtf8(name);
}

// Runs four ends from the same folder: status 3, a crash, success and a program that does not
// exist. Whole error texts are compared, because the folder's name is part of them.
void TestInkscape::reports_exit_status_and_signal() {
    QFETCH(QString, folder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bin = dir.filePath(folder);
    QVERIFY(QDir().mkpath(bin));

    // Each script replaces the one before at the same path.
    const QString fake = test_support::write_fake_inkscape(bin, "exit 3");
    auto result = run_inkscape(
        {fake, QStringLiteral("--export-area-drawing"), QStringLiteral("a b.svg")}, never_stop);
    QCOMPARE(result.outcome, InkscapeOutcome::NonZeroExit);
    // Joined with + so that the folder cannot corrupt the expected text too. The command appears
    // as the list joined by single spaces, so "a b.svg" carries no quotes.
    QCOMPARE(result.error, "Command '" + fake +
                               " --export-area-drawing a b.svg' returned non-zero exit status 3.");

    // No core file: the crash is the point, not its dump.
    test_support::write_fake_inkscape(bin, "ulimit -c 0\nkill -SEGV $$");
    // The script's $$ is its own shell, so the signal ends the very process being waited for. Had
    // a grandchild crashed, the shell would have ended normally with status 139 (128 + 11).
    result = run_inkscape({fake, QStringLiteral("x.svg")}, never_stop);
    QCOMPARE(result.outcome, InkscapeOutcome::NonZeroExit);
    QCOMPARE(result.error,
             "Command '" + fake + " x.svg' died with signal 11 (Segmentation fault).");

    test_support::write_fake_inkscape(bin, "echo lots of output; echo and errors >&2; exit 0");
    // Output on either stream is no failure by itself: status 0 decides, and the error stays
    // empty.
    result = run_inkscape({fake}, never_stop);
    QCOMPARE(result.outcome, InkscapeOutcome::Success);
    QCOMPARE(result.error, QString());

    const QString missing = bin + QStringLiteral("/gone/inkscape");
    result = run_inkscape({missing, QStringLiteral("x.svg")}, never_stop);
    QCOMPARE(result.outcome, InkscapeOutcome::NotFound);
    QCOMPARE(result.error, "No such file or directory: '" + missing + "'");
}

// The script prints one line per argument, so the record split into lines must equal the list that
// was passed. A shell parsing the command on the way would expand or split the arguments with $,
// backquotes, ; or *.
void TestInkscape::passes_arguments_unchanged() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // This path goes into the script between single quotes, so it may hold spaces but no single
    // quote.
    const QString record = dir.filePath(QStringLiteral("args.txt"));
    const QString fake = test_support::write_fake_inkscape(
        dir.path(), "printf '%s\\n' \"$@\" > '" + QFile::encodeName(record) + "'");

    const QStringList arguments = {QStringLiteral("--export-filename=out file.eps"),
                                   QStringLiteral("it's \"quoted\""),
                                   QStringLiteral("$HOME `id` $(id)"),
                                   QStringLiteral("a;b|c&d>e<f"),
                                   QStringLiteral("*.svg"),
                                   QStringLiteral(""),
                                   QStringLiteral("  padded  "),
                                   QStringLiteral("caf\u00e9 \u2615.svg")};
    const auto result = run_inkscape(QStringList{fake} + arguments, never_stop);
    QCOMPARE(result.outcome, InkscapeOutcome::Success);

    // Eight arguments give eight newlines and so nine pieces; the ninth, after the last newline,
    // must go before the lists can be equal.
    QStringList received =
        QString::fromUtf8(test_support::read_file(record)).split(QLatin1Char('\n'));
    QCOMPARE(received.takeLast(), QString()); // the last line's end
    QCOMPARE(received, arguments);
}

// The script's shell reports the address space limit it inherited, which shows what the child
// really got and not just what was asked for.
void TestInkscape::caps_child_memory() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("limit.txt"));
    const QString fake = test_support::write_fake_inkscape(
        dir.path(), "ulimit -v > '" + QFile::encodeName(record) + "'");
    // The cap it is given (ulimit -v counts KiB), or none.
    QCOMPARE(run_inkscape({fake}, never_stop, {std::size_t{3} << 30}).outcome,
             InkscapeOutcome::Success);
    // 3 << 30 is 3221225472 bytes; divided by 1024 that is 3145728 KiB.
    QCOMPARE(test_support::read_file(record).trimmed(), QByteArray("3145728"));
    // A child inherits its parent's limits, so "unlimited" also needs the test itself to run
    // without an address space limit.
    QCOMPARE(run_inkscape({fake}, never_stop).outcome, InkscapeOutcome::Success);
    QCOMPARE(test_support::read_file(record).trimmed(), QByteArray("unlimited"));
}

// Under a memory cap a refused allocation ends a program by whatever signal
// its code meets next, or its loader with status 127: such an end names the
// cap. Without a cap, or with an ordinary failure status, it does not.
void TestInkscape::an_end_under_the_cap_names_it_data() {
    QTest::addColumn<QByteArray>("script");
    // In bytes, with 0 for no cap. 300 << 20 is 314572800, which the message gives as 300 MB, so
    // its MB is 1024 x 1024 bytes.
    QTest::addColumn<qulonglong>("cap");
    // The error text from the command's closing quote on. The script's path before it is known
    // only at run time, so the test adds that part.
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("within_cap");
    const QString segv = "' died with signal 11 (Segmentation fault)";
    QTest::newRow("signal under a cap")
        << QByteArray("ulimit -c 0\nkill -SEGV $$") << (300ULL << 20)
        << segv + " within the memory limit of 300 MB." << true;
    QTest::newRow("loader under a cap")
        << QByteArray("exit 127") << (300ULL << 20)
        << "' returned non-zero exit status 127 within the memory limit of 300 MB." << true;
    QTest::newRow("status 1 under a cap")
        << QByteArray("exit 1") << (300ULL << 20) << "' returned non-zero exit status 1." << false;
    QTest::newRow("signal without a cap")
        << QByteArray("ulimit -c 0\nkill -SEGV $$") << 0ULL << segv + "." << false;
}

// The cap shows in two places, the text and within_memory_cap, and each row checks that they
// agree. The outcome stays NonZeroExit with or without a cap.
void TestInkscape::an_end_under_the_cap_names_it() {
    QFETCH(QByteArray, script);
    QFETCH(qulonglong, cap);
    QFETCH(QString, ending);
    QFETCH(bool, within_cap);
    QTemporaryDir dir;
    const QString fake = test_support::write_fake_inkscape(dir.path(), script);
    const auto result = run_inkscape({fake}, never_stop, {std::size_t(cap)});
    QCOMPARE(result.outcome, InkscapeOutcome::NonZeroExit);
    QCOMPARE(result.error, "Command '" + fake + ending);
    QCOMPARE(result.within_memory_cap, within_cap);
}

// A second thread raises the flag while this one is inside run_inkscape. The call must throw
// StopRequested, and the child must be gone by the time it does.
void TestInkscape::stop_kills_the_child() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pid_file = dir.filePath(QStringLiteral("pid"));
    // exec: the process that gets killed is the sleeper itself.
    const QString fake = test_support::write_fake_inkscape(
        dir.path(), "echo $$ > '" + QFile::encodeName(pid_file) + "'\nexec sleep 1000");

    // The stop comes once the child is surely running and waited for.
    std::atomic<bool> stop = false;
    std::thread stopper([&] {
        // Waits at most about 30 s (6000 x 5 ms) and then raises the flag anyway, so a script that
        // never writes its file cannot keep the run waiting for ever.
        for (int i = 0; i < 6000 && !QFileInfo::exists(pid_file); ++i)
            QThread::msleep(5);
        // The shell creates the file before it writes the pid and before it reaches exec; the
        // pause leaves time for both.
        QThread::msleep(300);
        stop = true;
    });
    // Destroying a thread that was not joined ends the whole program, so the join must happen on
    // every way out, including a failed check. Being declared after the thread, the guard runs
    // before the thread is destroyed.
    const auto join = qScopeGuard([&] { stopper.join(); });

    bool stopped = false;
    try {
        run_inkscape({fake}, [&] { return stop.load(); });
    } catch (const quorvane::StopRequested&) {
        stopped = true;
    }
    QVERIFY(stopped);

    const qint64 pid = test_support::read_file(pid_file).trimmed().toLongLong();
    QVERIFY(pid > 0);
    // Signal 0 sends nothing and only asks whether the pid exists. A killed child that nobody
    // waited for would still be found, so -1 with ESRCH shows the reaping too.
    QCOMPARE(::kill(static_cast<pid_t>(pid), 0), -1); // ended and reaped
    QCOMPARE(errno, ESRCH);
}

// The callback says stop from the first question, so it has to be asked before the program starts;
// the marker file would betray a script that ran.
void TestInkscape::stop_before_start_runs_nothing() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QString fake =
        test_support::write_fake_inkscape(dir.path(), "touch '" + QFile::encodeName(marker) + "'");
    QVERIFY_THROWS_EXCEPTION(quorvane::StopRequested, run_inkscape({fake}, [] { return true; }));
    QVERIFY(!QFileInfo::exists(marker));
}

void TestInkscape::start_failures() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    const QString missing = dir.filePath(QStringLiteral("no-such-inkscape"));
    const auto result = run_inkscape({missing, QStringLiteral("in.svg")}, never_stop);
    QCOMPARE(result.outcome, InkscapeOutcome::NotFound);
    // A single arg() is fine here, as the text it inserts is not searched again.
    QCOMPARE(result.error, QStringLiteral("No such file or directory: '%1'").arg(missing));

    // Present but not executable is a failure of its own, not "not found".
    const QString plain = dir.filePath(QStringLiteral("inkscape-not-executable"));
    test_support::write_file(plain, "#!/bin/sh\nexit 0\n");
    try {
        run_inkscape({plain}, never_stop);
        QFAIL("running a file that is not executable must throw");
    } catch (const quorvane::Failure& failure) {
        QVERIFY2(failure.text().contains(plain), qPrintable(failure.text()));
    }
}

// An empty result means not found. The PATH holds only folders made here, so no installed Inkscape
// can be picked up from it.
void TestInkscape::finds_inkscape_on_path() {
    for (const char* fixed : {"C:\\Program Files\\Inkscape\\bin\\inkscape.exe",
                              "C:\\Program Files\\Inkscape\\inkscape.exe",
                              "/Applications/Inkscape.app/Contents/MacOS/inkscape"}) {
        if (QFileInfo::exists(QString::fromUtf8(fixed)))
            QSKIP("an Inkscape at a fixed place comes before the PATH");
    }
    const auto restore = path_restorer();
    QTemporaryDir with_fake;
    QTemporaryDir empty;
    QVERIFY(with_fake.isValid() && empty.isValid());
    const QString fake = test_support::write_fake_inkscape(with_fake.path(), "exit 0");

    // The PATH is read anew on each call.
    qputenv("PATH", QFile::encodeName(empty.path()));
    QCOMPARE(quorvane::find_inkscape_executable(), QString());
    test_support::prepend_to_path(with_fake.path());
    QCOMPARE(quorvane::find_inkscape_executable(), fake);
    // Going back to the empty folder after a hit shows that a path found once is not remembered.
    qputenv("PATH", QFile::encodeName(empty.path()));
    QCOMPARE(quorvane::find_inkscape_executable(), QString());
}

// The rectangle is 30 x 40 on a page of 200 x 200, so the size of the export tells whether the
// drawing or the page was written.
void TestInkscape::real_inkscape_exports_drawing_area() {
    const QString inkscape = quorvane::find_inkscape_executable();
    if (inkscape.isEmpty())
        QSKIP("Inkscape is not installed");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("in.svg"));
    const QString output = dir.filePath(QStringLiteral("out.svg"));
    test_support::write_file(
        input, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"200\" "
               "viewBox=\"0 0 200 200\"><rect x=\"10\" y=\"20\" width=\"30\" "
               "height=\"40\" fill=\"#0000ff\"/></svg>\n");

    // Runs under the memory cap, so this also shows the cap leaves room.
    const auto result =
        run_inkscape({inkscape, QStringLiteral("--export-area-drawing"),
                      QStringLiteral("--export-type=svg"), QStringLiteral("-o"), output, input},
                     never_stop);
    QCOMPARE(result.outcome, InkscapeOutcome::Success);

    QXmlStreamReader reader(test_support::read_file(output));
    QVERIFY(reader.readNextStartElement());
    // A missing attribute, or one with a unit such as 30px, converts to 0 and so fails the
    // comparisons below.
    const auto number = [&](const char* name) {
        return reader.attributes().value(QLatin1String(name)).toDouble();
    };
    QCOMPARE(qRound(number("width")), 30);
    QCOMPARE(qRound(number("height")), 40);
    const QStringList box =
        reader.attributes().value(QLatin1String("viewBox")).toString().split(QLatin1Char(' '));
    // Inkscape moves the drawing to the origin; the box keeps its size.
    QCOMPARE(box.size(), 4);
    // A viewBox is x, y, width, height. The size check has to come first, since indexing a shorter
    // list is out of range.
    QCOMPARE(qRound(box[2].toDouble()), 30);
    QCOMPARE(qRound(box[3].toDouble()), 40);
}

QTEST_GUILESS_MAIN(TestInkscape)
#include "tst_inkscape.moc"
