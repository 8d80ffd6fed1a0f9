// Forty icons keyworded and sent through the readiness window, by keyboard,
// offscreen, against the local FTPS server the upload suites use: the
// metadata typed into the Metadata table key by key and saved, the folder
// converted for Shutterstock and Adobe Stock, checked, and uploaded from the Upload dialog.
// Prints the keys pressed and the machine's time for each step, and saves
// screenshots of the Metadata, Accounts and Upload dialogs to
// QUORVANE_WALKTHROUGH_SHOTS (default: the current folder). Needs root, as
// the upload suites do. Usage: quorvane_window_walkthrough

#include "check_window/accounts_dialog.h"
#include "check_window/check_window.h"
#include "check_window/metadata_dialog.h"
#include "check_window/metadata_table.h"
#include "check_window/upload_dialog.h"
#include "conversion/conversion_worker.h"
#include "upload_server_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

using namespace quorvane;
using namespace upload_test;

namespace {

// Runs one long Qt Test case in which each stage works on what the one before left in the case's
// folder: copied icons, saved metadata, converted files, a finished check, then the upload. Keys
// go through press and type, which send them to whichever widget has the focus and add to one
// counter, so focus has to be right before each call. One timer is restarted for each timed stage.
// A failed QVERIFY returns from the test at once, so no later stage runs on a broken one.
constexpr int icons = 40;
// Ten minutes, the limit for each long wait; a wait ends as soon as its condition holds.
constexpr int wait_ms = 600000;

// An unset variable and an empty one both give the current folder.
QString shots_folder() {
    const QByteArray folder = qgetenv("QUORVANE_WALKTHROUGH_SHOTS");
    return folder.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(folder);
}

void save_shot(QWidget& widget, const QString& name) {
    QTest::qWait(100); // for layouts asked for by the last change
    const QString path = shots_folder() + QLatin1Char('/') + name;
    // A picture that cannot be saved gives a warning and does not fail the test, so the timings
    // are still reached.
    if (!widget.grab().save(path))
        qWarning("cannot save %s", qPrintable(path));
}

// "mdi-heart-2" -> "heart".
QString subject_of(const QString& file) {
    // Removes the suffix, then one leading lower-case word with its hyphen, and turns the
    // remaining hyphens into spaces: "mdi-arrow-left.svg" becomes "arrow left". A name without
    // such a prefix keeps all its words.
    QString base = QFileInfo(file).completeBaseName();
    base.remove(QRegularExpression(QStringLiteral("^[a-z]+-")));
    base.replace(QLatin1Char('-'), QLatin1Char(' '));
    return base;
}

} // namespace

class WindowWalkthrough : public QObject, public UploadServerFixture {
    Q_OBJECT

    int keys_ = 0;

    // A key as a person presses it: to the widget that has the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The focus is looked up at each press because the key before may have moved it, as Tab
        // does. A key with a modifier counts as one. Events are processed before returning, so
        // that the next key meets the updated window.
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        ++keys_;
        QCoreApplication::processEvents();
    }

    // Counts one key per character. toLatin1 gives 0 for a character outside Latin-1, so the text,
    // including the subject taken from the file name, must keep to that range.
    void type(const QString& text) {
        for (const QChar c : text) {
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
            ++keys_;
        }
        QCoreApplication::processEvents();
    }

  private slots:
    // Qt Test calls this once before the test and cleanupTestCase once after it.
    void initTestCase() { start_servers(false); }

    void forty_icons() {
        require_ready();
        Case c = new_case(QStringLiteral("walkthrough"));
        QDir(c.root + QStringLiteral("/Microstock_Ready")).removeRecursively();
        // Sorted by name, so the same corpus gives the same icons in the same order in each run.
        QStringList corpus = QDir(QStringLiteral(QUORVANE_BENCH_CORPUS))
                                 .entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
        QVERIFY(!corpus.isEmpty());
        QStringList sources;
        // Goes round the corpus until there are enough icons, numbering the repeats. With 15
        // files, i = 17 takes file 2 again and names it with 17 / 15 + 1 = 2, so "a.svg" is copied
        // as "a-2.svg". QFile::copy does not overwrite, so a clash of names fails the test.
        for (int i = 0; i < icons; ++i) {
            const QString from = corpus.at(i % corpus.size());
            const QString name = i < corpus.size()
                                     ? from
                                     : QFileInfo(from).completeBaseName() +
                                           QStringLiteral("-%1.svg").arg(i / corpus.size() + 1);
            QVERIFY(QFile::copy(QStringLiteral(QUORVANE_BENCH_CORPUS "/") + from,
                                c.root + QLatin1Char('/') + name));
            sources.append(c.root + QLatin1Char('/') + name);
        }
        // One server stands for both platforms' FTPS.
        const QString account = ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_);
        QString shutterstock = account;
        // The second account is the first one's text under another section name, so both point at
        // the same port and certificate.
        shutterstock.replace(QStringLiteral("[adobestock]"), QStringLiteral("[shutterstock]"));
        write_accounts(c, account + QLatin1Char('\n') + shutterstock);
        // The environment has to be in place before the window is created, so that settings and
        // state are looked for in the case's own folders.
        qputenv("XDG_CONFIG_HOME", c.config_home.toUtf8());
        qputenv("XDG_STATE_HOME", c.state_home.toUtf8());
        qputenv("XDG_RUNTIME_DIR", c.state_home.toUtf8());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("QUORVANE_PASSWORD_ADOBESTOCK", password_.toUtf8());
        qputenv("QUORVANE_PASSWORD_SHUTTERSTOCK", password_.toUtf8());

        CheckWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.check_folder(c.root);
        // qWaitFor tests its condition straight away, so this relies on the check being under way
        // when check_folder returns. The same holds for the later waits on the check and on the
        // upload dialog.
        QVERIFY(QTest::qWaitFor([&] { return !window.check_in_progress(); }, wait_ms));

        // Keywording: the table's rows one after the other, by keyboard.
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(window.metadata_btn, Qt::LeftButton);
        auto* dialog = window.findChild<MetadataDialog*>();
        QVERIFY(dialog && QTest::qWaitForWindowExposed(dialog));
        QVERIFY(QTest::qWaitFor([&] { return !dialog->loading(); }, wait_ms));
        // The loop below addresses rows 0 to 39, so the table must hold exactly one row per icon.
        QCOMPARE(dialog->table->rowCount(), icons);
        dialog->table_view->setFocus();
        dialog->table_view->setCurrentIndex(dialog->table->index(0, MetadataTable::title_column));
        for (int row = 0; row < icons; ++row) {
            const QString subject = subject_of(dialog->table->file_of(row));
            // Each cell: F2, select what is there, type, Tab to the next.
            press(Qt::Key_F2);
            press(Qt::Key_A, Qt::ControlModifier);
            type(QStringLiteral("%1 icon in flat colours").arg(subject));
            press(Qt::Key_Tab);
            press(Qt::Key_F2);
            press(Qt::Key_A, Qt::ControlModifier);
            type(QStringLiteral("A simple %1 icon, flat vector illustration on a plain "
                                "background")
                     .arg(subject));
            press(Qt::Key_Tab);
            press(Qt::Key_F2);
            press(Qt::Key_A, Qt::ControlModifier);
            type(QStringLiteral("%1, icon, symbol, sign, flat, vector, illustration, simple, "
                                "graphic, design, isolated")
                     .arg(subject));
            // Taken while the third cell's editor is still open. Its pause of 100 ms falls within
            // the keywording time.
            if (row == 0)
                save_shot(*dialog, QStringLiteral("metadata-typing.png"));
            press(Qt::Key_Return);
            // Return closes the editor. Until the line edit has lost the focus, the arrow keys
            // would move its cursor and not the table's selection.
            QVERIFY(QTest::qWaitFor(
                [&] { return !qobject_cast<QLineEdit*>(QApplication::focusWidget()); }));
            // Down to the next row's title: Down, then Left twice.
            press(Qt::Key_Down);
            press(Qt::Key_Left);
            press(Qt::Key_Left);
        }
        // Saves the whole table at once. The next line takes an unmodified table as proof of the
        // save, and shows the dialog's own message if it is not.
        press(Qt::Key_S, Qt::ControlModifier);
        QVERIFY2(!dialog->table->modified(), qPrintable(dialog->result_label->text()));
        // Read before the screenshot, so that its pause is not counted; the later stages do the
        // same.
        const qint64 keyword_ms = clock.elapsed();
        save_shot(*dialog, QStringLiteral("metadata-saved.png"));
        press(Qt::Key_Escape);
        // Waits until the dialog is gone from the window's children, not just hidden.
        QVERIFY(QTest::qWaitFor([&] { return !window.findChild<MetadataDialog*>(); }));

        // Converting for Shutterstock and Adobe Stock, as the converter window would.
        clock.restart();
        ConversionWorker worker(sources, c.root + QStringLiteral("/Microstock_Ready"),
                                {QStringLiteral("shutterstock"), QStringLiteral("adobestock")}, 1,
                                false);
        const test_support::RunResult run = test_support::run_to_end(worker, wait_ms);
        QVERIFY2(run.finished, qPrintable(run.error));
        const qint64 convert_ms = clock.elapsed();

        // Checking, and the upload's plan.
        clock.restart();
        // The first check ran before the metadata was saved and the files converted, so the folder
        // is checked again before the upload is planned.
        window.check_folder(c.root);
        QVERIFY(QTest::qWaitFor([&] { return !window.check_in_progress(); }, wait_ms));
        const qint64 check_ms = clock.elapsed();
        save_shot(window, QStringLiteral("check-window.png"));

        QTest::mouseClick(window.accounts_btn, Qt::LeftButton);
        auto* accounts = window.findChild<AccountsDialog*>();
        QVERIFY(accounts && QTest::qWaitForWindowExposed(accounts));
        // Finds the entry by its stored key, so neither the order nor the visible text of the list
        // matters.
        accounts->platform_combo->setCurrentIndex(
            accounts->platform_combo->findData(QStringLiteral("adobestock")));
        save_shot(*accounts, QStringLiteral("accounts.png"));
        QTest::mouseClick(accounts->close_btn, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !window.findChild<AccountsDialog*>(); }));

        clock.restart();
        QTest::mouseClick(window.upload_btn, Qt::LeftButton);
        auto* upload = window.findChild<UploadDialog*>();
        // The dialog stops being busy a first time when the plan is ready, and again after the
        // sending below.
        QVERIFY(upload && QTest::qWaitFor([&] { return !upload->busy(); }, wait_ms));
        const qint64 plan_ms = clock.elapsed();
        save_shot(*upload, QStringLiteral("upload-plan.png"));
        clock.restart();
        // Space presses the button that has the focus, so the focus is set first and sending
        // counts as one key.
        upload->send_btn->setFocus();
        press(Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([&] { return !upload->busy(); }, wait_ms));
        const qint64 send_ms = clock.elapsed();
        save_shot(*upload, QStringLiteral("upload-done.png"));
        qInfo().noquote() << upload->summary_label->text();
        const QStringList sent = remote_files(c);
        qInfo().noquote() << QStringLiteral("%1 files on the server").arg(sent.size());
        QTest::mouseClick(upload->close_btn, Qt::LeftButton);

        // Each row takes 12 presses besides its typed text, so 40 rows make 480; Ctrl+S, Escape
        // and Space bring that to 483. The title adds 21 characters plus the subject, 26 for
        // "heart". Mouse clicks are not counted.
        qInfo().noquote() << QStringLiteral(
                                 "%1 icons: %2 keys pressed; machine time: keywording %3 s, "
                                 "converting %4 s, checking %5 s, planning %6 s, sending %7 s")
                                 .arg(icons)
                                 .arg(keys_)
                                 .arg(keyword_ms / 1000.0, 0, 'f', 1)
                                 .arg(convert_ms / 1000.0, 0, 'f', 1)
                                 .arg(check_ms / 1000.0, 0, 'f', 1)
                                 .arg(plan_ms / 1000.0, 0, 'f', 1)
                                 .arg(send_ms / 1000.0, 0, 'f', 1);
    }

    void cleanupTestCase() { ftps_.stop(); }
};

QTEST_MAIN(WindowWalkthrough)
#include "window_walkthrough.moc"
