// The readiness window's upload against the real servers the upload suites
// start on 127.0.0.1 (vsftpd with explicit TLS, OpenSSH's sshd): the Accounts
// dialog writes accounts.ini and tests a connection under the upload's trust
// rules; the Upload dialog plans, sends with its progress shown, and stops
// leaving what quorvane-batch --upload resumes; and a private Secret Service
// (gnome-keyring on a bus of the test's own) keeps the password.

#include "check_window/accounts_dialog.h"
#include "check_window/check_window.h"
#include "check_window/upload_dialog.h"
#include "test_support.h"
#include "upload/account_saving.h"
#include "upload/accounts.h"
#include "upload_server_fixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>

using namespace quorvane;
using namespace upload_test;

namespace {

// These are upper bounds, since each wait ends as soon as its condition holds. open_upload spends
// check_timeout_ms twice, once on the folder's check and once on the plan, so opening the dialog
// may take up to 120 seconds before it gives up.
constexpr int check_timeout_ms = 60000;
constexpr int connection_timeout_ms = 60000;
constexpr int upload_timeout_ms = 60000;

// A widget with no accessible interface gives an empty name, so the comparison in
// verify_keyboard_and_names fails with a message instead of reading through a null pointer.
QString accessible_name(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// Follows the accessibility relation from a field to what labels it, such as a QLabel whose buddy
// is the field. With several labels the first one counts; with none the result is empty, which the
// caller takes as a failure.
QString accessible_label(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    const auto labels = face ? face->relations(QAccessible::Label)
                             : QList<QPair<QAccessibleInterface*, QAccessible::Relation>>{};
    return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
}

// What a person reads on a widget, for the widgets that show text of their own.
QString visible_text(QWidget* widget) {
    // Other widget types, QLineEdit and QComboBox among them, fall through to an empty string.
    // That makes verify_keyboard_and_names skip the name comparison for them and ask for a label
    // instead.
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return box->title();
    if (auto* bar = qobject_cast<QProgressBar*>(widget))
        return bar->text();
    return {};
}

// Every widget's visible text is its accessible name; every field is named by
// its label; every control is reached by Tab.
void verify_keyboard_and_names(QWidget& dialog) {
    // findChildren goes down the whole tree, so widgets inside group boxes are covered too. A
    // failing QVERIFY2 returns from this function alone: the calling test is marked as failed but
    // goes on with its next statement.
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show when the dialog does, so what counts is
        // hiding inside the dialog and not whether the dialog itself is on the screen. A hidden
        // progress bar, for instance, is left out.
        if (!widget->isVisibleTo(&dialog))
            continue;
        const QString text = visible_text(widget);
        if (!text.isEmpty())
            QVERIFY2(accessible_name(widget) == text,
                     qPrintable(QStringLiteral("%1 \"%2\" is named \"%3\"")
                                    .arg(widget->metaObject()->className(), text,
                                         accessible_name(widget))));
        if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget))
            QVERIFY2(!accessible_label(widget).isEmpty(), widget->metaObject()->className());
        // The focus policy is a set of bits. Qt::StrongFocus (0xb) contains Qt::TabFocus (0x1) and
        // passes; Qt::ClickFocus (0x2) gives 0 and fails, because such a control needs the mouse.
        if (qobject_cast<QPushButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
            qobject_cast<QComboBox*>(widget))
            QVERIFY2(widget->focusPolicy() & Qt::TabFocus,
                     qPrintable(visible_text(widget) + QStringLiteral(" is not reached by Tab")));
    }
}

// The plan's rows as shown, each as "platform/file: state".
QStringList plan_rows(const UploadDialog& dialog) {
    // The three columns must hold an item in each row, since item() gives null for a cell that was
    // not set and the result is used directly.
    QStringList rows;
    for (int row = 0; row < dialog.plan_table->rowCount(); ++row)
        rows.append(QStringLiteral("%1/%2: %3")
                        .arg(dialog.plan_table->item(row, UploadDialog::platform_column)->text(),
                             dialog.plan_table->item(row, UploadDialog::file_column)->text(),
                             dialog.plan_table->item(row, UploadDialog::state_column)->text()));
    // Sorting makes the result independent of the table's own order, so the expected lists in the
    // tests must be written in sorted order: "AdobeStock/..." before "Dreamstime/...", and "a.eps"
    // before "a.jpg".
    rows.sort();
    return rows;
}

// Finds the row by file name alone, without the platform, and takes the first match. A test that
// uses it needs file names that are unique across its platforms. An unknown file gives an empty
// string, which fails the callers' comparisons.
QString why_of(const UploadDialog& dialog, const QString& file) {
    for (int row = 0; row < dialog.plan_table->rowCount(); ++row) {
        if (dialog.plan_table->item(row, UploadDialog::file_column)->text() == file)
            return dialog.plan_table->item(row, UploadDialog::why_column)->text();
    }
    return {};
}

} // namespace

// Drives the real dialogs through their widgets and then looks at what came of it from outside:
// accounts.ini on disk, the servers' folder read as local files, and a separate batch process. The
// servers are shared by the whole run, so the cases are kept apart by the folders of their Case
// and by the environment set at their start. QObject must stay the first base, as moc requires.
class TestUploadWindow : public QObject, protected UploadServerFixture {
    Q_OBJECT

  private:
    // The process's own environment stands for the user's session: the
    // window's threads read it, so it changes only while none runs.
    void use_case_environment(const Case& c, bool with_password) {
        // accounts.ini is looked up below the config home, so this must point to the same folder
        // as accounts_path, or the test would read one file while the dialog writes another.
        qputenv("XDG_CONFIG_HOME", c.config_home.toUtf8());
        qputenv("XDG_STATE_HOME", c.state_home.toUtf8());
        qputenv("XDG_RUNTIME_DIR", c.state_home.toUtf8());
        // Without a bus address there is no Secret Service, which is the starting point of each
        // case. The keyring test sets its own address after this call; set before it, the address
        // would be lost here.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Clears the speed cap a previous case may have left. A case that wants the cap must
        // therefore set it after calling this function.
        qunsetenv("QUORVANE_TEST_MAX_SEND_SPEED");
        // The variable supplies the upload's password where there is no Secret Service. Removing
        // it matters as much as setting it: with it left over, a test of a typed or stored
        // password could succeed for the wrong reason.
        if (with_password)
            qputenv("QUORVANE_PASSWORD_ADOBESTOCK", password_.toUtf8());
        else
            qunsetenv("QUORVANE_PASSWORD_ADOBESTOCK");
    }

    QString accounts_path(const Case& c) const {
        return c.config_home + QStringLiteral("/quorvane/accounts.ini");
    }

    // The dialog's fields for an account on this run's servers.
    void fill_account(AccountsDialog& dialog, const Case& c, const QString& protocol,
                      const QString& ca_or_known_hosts) {
        // The platform is found by its key in the item's data and the protocol further down by its
        // shown text. Both lookups give -1 for an unknown value, which leaves the combo box with
        // no selection.
        dialog.platform_combo->setCurrentIndex(dialog.platform_combo->findData("adobestock"));
        dialog.user_edit->setText(QString::fromLatin1(test_user));
        dialog.host_edit->setText(QStringLiteral("127.0.0.1"));
        const bool sftp = protocol == QLatin1String("sftp");
        // The protocol picks both the port and the trust field: "sftp" takes sshd's port and fills
        // the known hosts, anything else takes the FTPS port and fills the CA file. The two must
        // go together, as each server proves itself in its own way.
        dialog.port_edit->setText(QString::number(sftp ? sftp_.port() : ftps_.port()));
        dialog.protocol_combo->setCurrentIndex(dialog.protocol_combo->findText(protocol));
        dialog.remote_folder_edit->setText(c.remote_folder);
        (sftp ? dialog.known_hosts_edit : dialog.ca_file_edit)->setText(ca_or_known_hosts);
    }

    // Clicks a button of the dialog and waits for the work it started.
    static void click_and_wait(AccountsDialog& dialog, QPushButton* button) {
        // The spy is connected before the click, so a signal sent during the click itself is
        // counted too. The button must lead to exactly one work_finished; a Save that is refused
        // at once is clicked without this helper.
        QSignalSpy finished(&dialog, &AccountsDialog::work_finished);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, connection_timeout_ms);
    }

    // A checked delivery in the window and its Upload dialog, its plan made;
    // null when either does not come.
    static UploadDialog* open_upload(CheckWindow& window, const Case& c) {
        // Runs the two stages in order, because the Upload button comes into use only through a
        // finished check. Each stage is waited for by polling with the event loop running, so the
        // window can take in its threads' results.
        window.check_folder(c.root);
        if (!QTest::qWaitFor([&] { return !window.check_in_progress(); }, check_timeout_ms) ||
            !window.upload_btn->isEnabled()) {
            qWarning("no check to upload after: %s", qPrintable(window.status_label->text()));
            return nullptr;
        }
        QTest::mouseClick(window.upload_btn, Qt::LeftButton);
        // The dialog is found as a child of the window, which keeps ownership; callers must not
        // delete it or use the pointer after it closes. A caller that opens a second one first
        // waits until the old one is gone, or this could return the old dialog.
        auto* dialog = window.findChild<UploadDialog*>();
        if (!dialog || !QTest::qWaitFor([&] { return !dialog->busy(); }, check_timeout_ms)) {
            qWarning("no plan: %s", dialog ? qPrintable(dialog->log_view->toPlainText()) : "");
            return nullptr;
        }
        return dialog;
    }

    // What the dialog shows, for a failure's message.
    static QByteArray shown(const UploadDialog& dialog) {
        // Joins the status, the progress text and the log, so that a wait that runs out tells how
        // far the upload came.
        return (dialog.status_label->text() + QLatin1Char('\n') + dialog.progress_bar->text() +
                QLatin1Char('\n') + dialog.log_view->toPlainText())
            .toUtf8();
    }

  private slots:
    // The servers start once and serve the whole run, so what one case leaves on them is still
    // there for the next; that is why the cases work in folders of their own.
    void initTestCase() { start_servers(false); }

    void cleanupTestCase() { stop_servers(); }

    // Runs after each test function and each data row. A modal window left open is thus reported
    // for the case that opened it, before it can block the input of the next one.
    void cleanup() { QVERIFY(!QApplication::activeModalWidget()); }

    // Save writes the platform's section at mode 0600 and keeps the rest of
    // the file line for line; no password goes into it, and without a
    // Secret Service the dialog says the password was not kept. A setting the
    // upload would refuse is refused here, the file unchanged.
    void accounts_dialog_writes_the_file() {
        Case c = new_case(QStringLiteral("accounts"));
        use_case_environment(c, false);
        // The other platform's section has a comment, a user and a password line, so a Save that
        // rewrote or dropped any of them would show in the comparison below.
        const QByteArray other = "# mine\n[shutterstock]\nuser = someone\npassword = kept-secret\n";
        write_accounts(c, QString::fromLatin1(other));

        AccountsDialog dialog(QStringLiteral("adobestock"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.platform_key(), QStringLiteral("adobestock"));
        // The path has a space in it on purpose of the round trip: it is written by Save and must
        // come back whole from read_accounts.
        fill_account(dialog, c, QStringLiteral("sftp"), QStringLiteral("/tmp/known hosts"));
        dialog.password_edit->setText(QStringLiteral("typed-pass-1"));
        click_and_wait(dialog, dialog.save_btn);
        QVERIFY2(dialog.result_label->text().contains(QStringLiteral("Saved the AdobeStock")),
                 qPrintable(dialog.result_label->text()));
        QVERIFY2(dialog.result_label->text().contains(
                     QStringLiteral("The password was not kept: no D-Bus session bus")),
                 qPrintable(dialog.result_label->text()));

        const QByteArray written = test_support::read_file(accounts_path(c));
        // The old bytes must be an unchanged prefix, so the new section may only follow them. This
        // catches changed spacing or line order, which a comparison of parsed values would miss.
        QVERIFY2(written.startsWith(other), written.constData());
        QVERIFY(!written.contains("typed-pass-1"));
        // The one match is Shutterstock's own line. A count of 2 would mean that Save had written
        // a password line into the Adobe Stock section, even one with an empty value.
        QCOMPARE(written.count("password"), 1);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(accounts_path(c)).constData(), &status), 0);
        // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
        // file's mode 0100600 becomes 0600, while 0100644 would leave 0644 and fail.
        QCOMPARE(status.st_mode & 07777, 0600u);
        const AccountsFile file = read_accounts(accounts_path(c));
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        const Account* account = file.find(QStringLiteral("adobestock"));
        QVERIFY(account);
        QCOMPARE(account->user, QString::fromLatin1(test_user));
        QCOMPARE(account->host, QStringLiteral("127.0.0.1"));
        QCOMPARE(account->port, int(sftp_.port()));
        QVERIFY(account->protocol == UploadProtocol::sftp);
        QVERIFY(account->remote_folder == c.remote_folder);
        QCOMPARE(account->known_hosts, QStringLiteral("/tmp/known hosts"));
        QVERIFY(!account->has_password_line);
        QVERIFY(file.find(QStringLiteral("shutterstock"))->has_password_line);

        // Saved again with another port: the section is replaced, not added.
        dialog.port_edit->setText(QStringLiteral("2222"));
        // With the field empty, this Save changes the account's settings without handing over a
        // password.
        dialog.password_edit->clear();
        click_and_wait(dialog, dialog.save_btn);
        const AccountsFile again = read_accounts(accounts_path(c));
        // Shutterstock and Adobe Stock make 2. A Save that appended a second Adobe Stock section
        // would leave the old port in the file beside the new one.
        QCOMPARE(again.accounts.size(), 2);
        QCOMPARE(again.find(QStringLiteral("adobestock"))->port, 2222);

        // Reopened, the dialog shows what the file holds.
        AccountsDialog reopened(QStringLiteral("adobestock"));
        QCOMPARE(reopened.user_edit->text(), QString::fromLatin1(test_user));
        QCOMPARE(reopened.port_edit->text(), QStringLiteral("2222"));
        QCOMPARE(reopened.protocol_combo->currentText(), QStringLiteral("sftp"));

        const QByteArray before = test_support::read_file(accounts_path(c));
        dialog.host_edit->setText(QStringLiteral("me@elsewhere.example"));
        // A plain click without click_and_wait: the refusal is expected as soon as the click
        // returns, with no background work to wait for. The file is compared with the bytes read
        // just before, so even a rewrite with other spacing would fail.
        QTest::mouseClick(dialog.save_btn, Qt::LeftButton);
        QVERIFY2(dialog.result_label->text().contains(QStringLiteral("host must be a host name")),
                 qPrintable(dialog.result_label->text()));
        QCOMPARE(test_support::read_file(accounts_path(c)), before);
        verify_keyboard_and_names(dialog);
        dialog.close();
    }

    // Test connection logs in and lists the remote folder; an untrusted
    // certificate or an unknown host key is refused with its fingerprint
    // and what to do, as the upload refuses it.
    void test_connection_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("ftps") << QStringLiteral("ftps") << true;
        QTest::newRow("sftp") << QStringLiteral("sftp") << true;
        QTest::newRow("ftps, untrusted certificate") << QStringLiteral("ftps") << false;
        QTest::newRow("sftp, unknown host key") << QStringLiteral("sftp") << false;
    }
    void test_connection() {
        require_ready();
        QFETCH(QString, protocol);
        QFETCH(bool, trusted);
        const bool sftp = protocol == QLatin1String("sftp");
        // The name carries the protocol and the expected outcome, such as "test-ftps" and
        // "test-ftps-refused", so the four rows get a Case each.
        Case c = new_case(QStringLiteral("test-") + protocol + (trusted ? "" : "-refused"));
        use_case_environment(c, false);
        // The test makes the remote folder itself and puts one file in it, so that the listing has
        // a known answer. Both belong to the test's user at first, hence the chown below, which
        // starts at the parent folder and needs root.
        QDir().mkpath(c.remote());
        test_support::write_file(c.remote() + QStringLiteral("/already.svg"), svg_bytes("x"));
        // The servers' user makes the next cases' folders beside this one.
        QCOMPARE(run_tool(QStringLiteral("/bin/chown"),
                          {QStringLiteral("-R"),
                           QStringLiteral("%1:").arg(QString::fromLatin1(test_user)),
                           QFileInfo(c.remote()).path()}),
                 0);

        AccountsDialog dialog(QStringLiteral("adobestock"));
        // For FTPS the trusted row names the server's own certificate as the CA file, and the
        // refused row names another one. For SFTP known_hosts_file is told which of the two
        // outcomes to prepare. Everything else in the account is the same, so trust alone decides
        // the result.
        fill_account(dialog, c, protocol,
                     sftp ? known_hosts_file(c, trusted) : (trusted ? cert_ : other_cert_));
        dialog.password_edit->setText(password_);
        click_and_wait(dialog, dialog.test_btn);
        const QString result = dialog.result_label->text();
        // Checked before the branches, so it holds for a successful login as well as for a
        // refusal.
        QVERIFY(!result.contains(password_));
        if (trusted) {
            QVERIFY2(
                result.startsWith(
                    QStringLiteral("Connection works. Logged in to %1://127.0.0.1:").arg(protocol)),
                qPrintable(result));
            QVERIFY2(result.contains(QStringLiteral("the remote folder holds 1 file: already.svg")),
                     qPrintable(result));
        } else if (sftp) {
            QVERIFY2(result.startsWith(QStringLiteral("Connection failed: ")), qPrintable(result));
            // The expected fingerprint comes from ssh-keygen and not from the program under test.
            // It prints the key's size, the fingerprint and a comment, as in "256 SHA256:abc host
            // (ED25519)", so the second word, at index 1, is the one to look for.
            QByteArray fingerprint;
            run_tool(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-l"), QStringLiteral("-f"),
                      path(QStringLiteral("host_ed25519.pub"))},
                     {}, &fingerprint);
            QVERIFY2(result.contains(QString::fromLatin1(fingerprint.split(' ').value(1))),
                     qPrintable(result));
            // The command must name this run's port: sshd is not on the default one here, and a
            // command without it would ask another server for its key.
            QVERIFY2(
                result.contains(
                    QStringLiteral("ssh-keyscan -t ed25519 -p %1 127.0.0.1").arg(sftp_.port())),
                qPrintable(result));
        } else {
            QVERIFY2(result.startsWith(QStringLiteral("Connection failed: ")), qPrintable(result));
            QByteArray output;
            run_tool(QStringLiteral("openssl"),
                     {QStringLiteral("x509"), QStringLiteral("-noout"),
                      QStringLiteral("-fingerprint"), QStringLiteral("-sha256"),
                      QStringLiteral("-in"), cert_},
                     {}, &output);
            // openssl prints one line such as "sha256 Fingerprint=AB:CD". Field 1 after splitting
            // at "=" is "AB:CD"; trimming first removes the line's end, which would otherwise be
            // part of the text searched for.
            const QString fingerprint =
                QString::fromLatin1(output.trimmed()).section(QLatin1Char('='), 1);
            QVERIFY2(result.contains(QStringLiteral("SHA-256 fingerprint ") + fingerprint),
                     qPrintable(result));
            QVERIFY2(result.contains(QStringLiteral("What to do: ")), qPrintable(result));
        }
        // The test writes nothing on the server, and no file.
        QCOMPARE(remote_files(c), QStringList{QStringLiteral("already.svg")});
        QVERIFY(!QFile::exists(accounts_path(c)));
    }

    // The plan before any account: each file stays with why (no account,
    // the browser's address for a platform that publishes no host), and
    // nothing can be sent; no server is asked.
    void plan_without_accounts() {
        // This case does not call require_ready, since planning without an account contacts no
        // server; it can run where the server cases cannot.
        Case c = new_case(QStringLiteral("no-account"));
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"), svg_bytes("a"));
        const QString dreamstime = c.root + QStringLiteral("/Microstock_Ready/Dreamstime");
        QDir().mkpath(dreamstime);
        // The picture is a real one of 2000 by 1500 pixels, 3 megapixels, and the EPS below is a
        // small but complete drawing. The files must pass the check, or their rows would say that
        // it refused them and the missing account would not show as the reason.
        QImage picture(2000, 1500, QImage::Format_RGB32);
        picture.fill(QColor(30, 90, 160));
        QVERIFY(picture.save(dreamstime + QStringLiteral("/a.jpg"), "JPG"));
        test_support::write_file(dreamstime + QStringLiteral("/a.eps"),
                                 "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"
                                 "0 0 moveto 10 10 lineto stroke\nshowpage\n%%EOF\n");
        use_case_environment(c, false);

        CheckWindow window;
        window.show();
        // Nothing has been checked yet, so there is nothing the button could upload.
        QVERIFY(!window.upload_btn->isEnabled());
        UploadDialog* dialog = open_upload(window, c);
        QVERIFY(dialog);
        QCOMPARE(plan_rows(*dialog), (QStringList{QStringLiteral("AdobeStock/a.svg: Stays"),
                                                  QStringLiteral("Dreamstime/a.eps: Stays"),
                                                  QStringLiteral("Dreamstime/a.jpg: Stays")}));
        // Adobe Stock publishes no host: only an account names one.
        QCOMPARE(why_of(*dialog, QStringLiteral("a.svg")),
                 QStringLiteral("no account for adobestock: add a [adobestock] section with host "
                                "and user lines to %1")
                     .arg(accounts_path(c)));
        QCOMPARE(why_of(*dialog, QStringLiteral("a.jpg")),
                 QStringLiteral("no account for dreamstime: add a [dreamstime] section with a "
                                "user line to %1")
                     .arg(accounts_path(c)));
        QCOMPARE(dialog->status_label->text(), QStringLiteral("Nothing to send."));
        QVERIFY(!dialog->send_btn->isEnabled());
        verify_keyboard_and_names(*dialog);
        // Escape closes it, as Close does.
        QTest::keyClick(dialog, Qt::Key_Escape);
        // The dialog must be destroyed, not just hidden: findChild would still find a hidden one.
        // The wait gives the event loop time to carry out a deferred deletion.
        QTRY_VERIFY(!window.findChild<UploadDialog*>());
        // The remote folder was never made, which shows that planning left the server's side
        // alone.
        QVERIFY(!QDir(c.remote()).exists());
    }

    // The window plans, then sends with the file's progress, bytes and rate
    // shown; the check's refusal stays with its reason. A second upload from
    // quorvane-batch sends nothing: one ledger for both fronts.
    void window_uploads_then_batch_sends_nothing() {
        require_ready();
        Case c = new_case(QStringLiteral("window"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_));
        // 3 * 1024 * 1024 is 3,145,728 bytes, which the progress text shows in decimal units as
        // "3.1 MB". Changing the size here means changing that text below.
        const QByteArray big = svg_bytes("big", 3 * 1024 * 1024);
        test_support::write_file(c.delivery + QStringLiteral("/big.svg"), big);
        test_support::write_file(c.delivery + QStringLiteral("/small.svg"), svg_bytes("small"));
        // The drawing holds an embedded PNG, which is what makes the check refuse it. The other
        // two files are still sent: a refusal concerns its own file and does not stop the upload.
        test_support::write_file(c.delivery + QStringLiteral("/raster.svg"),
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                 "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"10\" "
                                 "height=\"10\"><image width=\"10\" height=\"10\" xlink:href=\""
                                 "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAf"
                                 "FcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==\"/>"
                                 "</svg>\n");
        use_case_environment(c, true);
        // Slows the sending so that the progress bar stays up long enough for the polling below to
        // catch it with a rate. It follows use_case_environment, which clears this variable.
        qputenv("QUORVANE_TEST_MAX_SEND_SPEED", "1500000");

        CheckWindow window;
        window.show();
        UploadDialog* dialog = open_upload(window, c);
        QVERIFY(dialog);
        // The plan already reports 3 because of the refused file, and the finished upload and the
        // batch run report the same. In this test 3 therefore does not mean that sending failed.
        QCOMPARE(dialog->last_status(), 3);
        QCOMPARE(plan_rows(*dialog),
                 (QStringList{QStringLiteral("AdobeStock/big.svg: To send"),
                              QStringLiteral("AdobeStock/raster.svg: Refused by "
                                             "the check"),
                              QStringLiteral("AdobeStock/small.svg: To send")}));
        QVERIFY2(why_of(*dialog, QStringLiteral("raster.svg"))
                     .startsWith(QStringLiteral("the check refuses it")),
                 qPrintable(why_of(*dialog, QStringLiteral("raster.svg"))));
        QCOMPARE(dialog->status_label->text(),
                 QStringLiteral("Send starts the upload of 2 files."));
        // Making the plan must not send anything; the files go out only after Send.
        QVERIFY(remote_files(c).isEmpty());
        verify_keyboard_and_names(*dialog);

        // Sent from the keyboard: Tab to Send, then the space bar.
        dialog->send_btn->setFocus();
        // A push button acts on the space bar's release, and keyClick sends both the press and the
        // release. The dialog must be busy as soon as this returns, with no wait in between.
        QTest::keyClick(dialog->send_btn, Qt::Key_Space);
        QVERIFY(dialog->busy());
        QVERIFY(dialog->cancel_btn->isEnabled());
        // Waits for the rate as well as for the bar, since the bar can be visible before there is
        // a rate to show.
        QTRY_VERIFY2_WITH_TIMEOUT(dialog->progress_bar->isVisible() &&
                                      dialog->progress_bar->text().contains(QStringLiteral("/s")),
                                  shown(*dialog).constData(), upload_timeout_ms);
        // The text is copied once and used for the comparisons that follow. No events are handled
        // between them, so the accessible name must match this very text and not a later one.
        const QString progress = dialog->progress_bar->text();
        QVERIFY2(progress.startsWith(QStringLiteral("AdobeStock/big.svg: ")) &&
                     progress.contains(QStringLiteral(" of 3.1 MB, ")),
                 qPrintable(progress));
        QCOMPARE(accessible_name(dialog->progress_bar), progress);
        QTRY_VERIFY2_WITH_TIMEOUT(!dialog->busy(), shown(*dialog).constData(), upload_timeout_ms);
        QVERIFY2(dialog->last_status() == 3, shown(*dialog).constData());
        QCOMPARE(plan_rows(*dialog),
                 (QStringList{QStringLiteral("AdobeStock/big.svg: Sent"),
                              QStringLiteral("AdobeStock/raster.svg: Refused by the check"),
                              QStringLiteral("AdobeStock/small.svg: Sent")}));
        // The five counts add up to the three rows of the plan: 2 sent and 1 refused. A file
        // missing from the sum would have been lost on the way.
        QCOMPARE(dialog->summary_label->text(),
                 QStringLiteral("The upload: 2 files sent, 0 on the server already, 1 refused by "
                                "the check, 0 kept back, 0 failed."));
        QVERIFY(dialog->log_view->toPlainText().contains(
            QStringLiteral("Uploaded: AdobeStock/big.svg (%1 bytes)").arg(big.size())));
        QCOMPARE(remote_files(c),
                 (QStringList{QStringLiteral("big.svg"), QStringLiteral("small.svg")}));
        // Reads the file straight from the server's folder on this machine, so the content is
        // compared without trusting the upload's own report.
        QVERIFY(test_support::read_file(c.remote() + QStringLiteral("/big.svg")) == big);
        QVERIFY(!dialog->send_btn->isEnabled());
        dialog->close();
        // The old dialog has to be gone before open_upload runs again below, because that finds
        // the dialog by its type alone.
        QTRY_VERIFY(!window.findChild<UploadDialog*>());

        const Result batch = run_upload(c, environment(c));
        QVERIFY2(batch.exit_code == 3, qPrintable(batch.out + batch.err));
        QVERIFY2(!batch.out.contains(QStringLiteral("Uploaded: ")), qPrintable(batch.out));
        // The two are big.svg and small.svg. raster.svg is not among them, as it was refused and
        // never reached the server.
        QCOMPARE(batch.out.count(QStringLiteral(": on the server already")), 2);

        // The window's own plan says the same now.
        UploadDialog* again = open_upload(window, c);
        QVERIFY(again);
        QCOMPARE(plan_rows(*again),
                 (QStringList{QStringLiteral("AdobeStock/big.svg: On the server already"),
                              QStringLiteral("AdobeStock/raster.svg: Refused by the check"),
                              QStringLiteral("AdobeStock/small.svg: On the server already")}));
        QCOMPARE(again->status_label->text(), QStringLiteral("Nothing to send."));
        QVERIFY(!again->send_btn->isEnabled());
        window.close();
    }

    // Cancel stops the file being sent at once: its temporary stays on the
    // server with the ledger's note of its content, and quorvane-batch
    // resumes it rather than sending it again.
    void cancel_leaves_a_resumable_state_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("by_closing"); // Close stops the sending as Cancel does
        QTest::newRow("ftps, Cancel") << QStringLiteral("ftps") << false;
        QTest::newRow("sftp, Cancel") << QStringLiteral("sftp") << false;
        QTest::newRow("ftps, Close") << QStringLiteral("ftps") << true;
    }
    void cancel_leaves_a_resumable_state() {
        require_ready();
        QFETCH(QString, protocol);
        QFETCH(bool, by_closing);
        const bool sftp = protocol == QLatin1String("sftp");
        Case c = new_case(QStringLiteral("cancel-") + protocol);
        write_accounts(c, sftp ? sftp_account(c, known_hosts_file(c, true))
                               : ftp_account(c, protocol, ftps_.port(), cert_));
        // 12 MiB, or 12,582,912 bytes, leaves room to stop midway: the stop comes after more than
        // 2 MiB and the partial file must stay below 6 MiB, so about 4 MiB may still go out
        // between the poll and the stop.
        const QByteArray big = svg_bytes("big", 12 * 1024 * 1024);
        test_support::write_file(c.delivery + QStringLiteral("/big.svg"), big);
        test_support::write_file(c.delivery + QStringLiteral("/later.svg"), svg_bytes("later"));
        // A platform after Adobe Stock, which the stop never reaches.
        QDir().mkpath(c.root + QStringLiteral("/Microstock_Ready/Canva"));
        // A file the check refuses, so this platform has a row in the plan although the upload is
        // stopped before its turn. It is also why the batch run at the end returns 3 in spite of
        // sending both drawings.
        test_support::write_file(c.root + QStringLiteral("/Microstock_Ready/Canva/late.png"),
                                 "not a picture");
        use_case_environment(c, true);
        // Slows the sending so that the stop can arrive while big.svg is still on its way.
        qputenv("QUORVANE_TEST_MAX_SEND_SPEED", "2000000");

        CheckWindow window;
        window.show();
        UploadDialog* dialog = open_upload(window, c);
        QVERIFY(dialog);
        QTest::mouseClick(dialog->send_btn, Qt::LeftButton);
        const QString temporary = c.remote() + QStringLiteral("/.big.svg.qv-part");
        // A missing file has size 0, so this also waits for the temporary to appear. A new
        // QFileInfo is made at each poll, because an existing one may answer with a size it has
        // cached.
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(temporary).size() > 2 * 1024 * 1024,
                                  shown(*dialog).constData(), upload_timeout_ms);
        if (by_closing) {
            // Closing destroys the dialog, so its pointer must not be used from here on. That is
            // why this wait prints no dialog text on failure and why the checks of rows and labels
            // stand in the other branch.
            QTest::mouseClick(dialog->close_btn, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<UploadDialog*>(), 10000);
        } else {
            QTest::mouseClick(dialog->cancel_btn, Qt::LeftButton);
            // Stopped at once, not at the end of the file.
            QTRY_VERIFY2_WITH_TIMEOUT(!dialog->busy(), shown(*dialog).constData(), 10000);
            // Canva's refused file alone would give 3, so a stop takes precedence over a refusal
            // in the status.
            QVERIFY2(dialog->last_status() == 130, shown(*dialog).constData());
            // Both drawings stay, the one cut off midway and the one not yet begun, while the
            // refused file keeps its own state.
            QCOMPARE(plan_rows(*dialog),
                     (QStringList{QStringLiteral("AdobeStock/big.svg: Stays"),
                                  QStringLiteral("AdobeStock/later.svg: Stays"),
                                  QStringLiteral("Canva/late.png: Refused by the check")}));
            // The summary adds up to the plan, the platform never reached included.
            QCOMPARE(dialog->summary_label->text(),
                     QStringLiteral("The upload: 0 files sent, 0 on the server already, 1 refused "
                                    "by the check, 2 kept back, 0 failed."));
            QVERIFY2(why_of(*dialog, QStringLiteral("big.svg"))
                         .startsWith(QStringLiteral("the upload was stopped; the next upload")),
                     qPrintable(why_of(*dialog, QStringLiteral("big.svg"))));
            QVERIFY2(dialog->status_label->text().startsWith(QStringLiteral("Stopped: ")),
                     qPrintable(dialog->status_label->text()));
            // Send is available again after a stop, so the rest can be sent from the same dialog.
            QVERIFY(dialog->send_btn->isEnabled());
        }
        // Measured after the sending has ended, when the size no longer changes. The upper limit
        // of 6,291,456 bytes, half the file, is what shows that the stop cut the file short, and
        // more than 0 shows that the part was not thrown away.
        const qint64 partial = QFileInfo(temporary).size();
        QVERIFY2(partial > 0 && partial < big.size() / 2, qPrintable(QString::number(partial)));
        // The final name must not exist yet: a partial file is visible under its temporary name
        // alone, so nobody can take it for the finished one.
        QVERIFY(!QFile::exists(c.remote() + QStringLiteral("/big.svg")));
        QVERIFY(!QFile::exists(c.remote() + QStringLiteral("/later.svg")));
        // The window is closed before the batch run starts, so the two do not work on the same
        // ledger and temporary file at once.
        window.close();

        const Result batch = run_upload(c, environment(c));
        QVERIFY2(batch.exit_code == 3, qPrintable(batch.out + batch.err)); // Canva's file refused
        QVERIFY2(batch.out.contains(QStringLiteral("resuming big.svg at ")), qPrintable(batch.out));
        QCOMPARE(remote_files(c),
                 (QStringList{QStringLiteral("big.svg"), QStringLiteral("later.svg")}));
        // Comparing the whole content checks the seam: a resume at the wrong offset would leave a
        // gap or repeat bytes there, even if the file's name and the messages were right.
        QVERIFY(test_support::read_file(c.remote() + QStringLiteral("/big.svg")) == big);
    }

    // With a Secret Service on the session bus (gnome-keyring on a bus of
    // this test's own), Save keeps the password there, where secret-tool
    // finds it under the attributes the README gives, and Test connection
    // with the field left empty logs in with it. The file holds no password.
    void password_kept_in_the_secret_service() {
        require_ready();
        // These programs are needed for this test alone, so a machine without one skips it before
        // anything has been started.
        for (const char* program :
             {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"}) {
            if (!QFileInfo(QString::fromLatin1(program)).isExecutable())
                QSKIP(qPrintable(QStringLiteral("%1 is missing: scripts/setup.sh --tests "
                                                "installs it")
                                     .arg(QString::fromLatin1(program))));
        }
        Case c = new_case(QStringLiteral("keyring"));
        use_case_environment(c, false);
        // One folder holds the bus socket, the keyring's data and the home of the helper programs,
        // which keeps them apart from the user's real session and keyring. It is closed to other
        // users below, as a runtime folder has to be.
        const QString session = path(QStringLiteral("session"));
        QDir().mkpath(session + QStringLiteral("/data"));
        ::chmod(QFile::encodeName(session).constData(), 0700);
        const QString address = QStringLiteral("unix:path=") + session + QStringLiteral("/bus");
        Server bus;
        // With --nofork the daemon stays the process that was started, so that stopping it later
        // really ends the bus.
        QVERIFY(bus.start_process(QStringLiteral("/usr/bin/dbus-daemon"),
                                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                   QStringLiteral("--address=") + address},
                                  QProcessEnvironment::systemEnvironment()));
        // The socket file tells that the bus is there. The keyring connects to it at its start, so
        // it must not be started earlier.
        QTRY_VERIFY(QFileInfo::exists(session + QStringLiteral("/bus")));
        // A separate environment for the keyring daemon and secret-tool. Both get the same bus
        // address, so secret-tool asks the very service the dialog stored the password in.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), session);
        env.insert(QStringLiteral("XDG_DATA_HOME"), session + QStringLiteral("/data"));
        env.insert(QStringLiteral("HOME"), session);
        Server keyring;
        // --unlock makes the daemon read the keyring's password from its standard input, so the
        // keyring opens without a prompt, which nobody could answer here.
        QVERIFY(keyring.start_process(QStringLiteral("/usr/bin/gnome-keyring-daemon"),
                                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                       QStringLiteral("--components=secrets")},
                                      env, "keyring-password"));
        // Now the test's own process joins the bus as well. This comes after use_case_environment,
        // which removes the address, and before the dialog starts any work that reads it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        qputenv("XDG_RUNTIME_DIR", session.toUtf8());
        // A failed check returns early from the test, and the guard clears the address then too.
        // Being declared after the two servers, it runs before they are destroyed, so the address
        // does not outlive the bus.
        const auto no_bus = qScopeGuard([] { qunsetenv("DBUS_SESSION_BUS_ADDRESS"); });

        AccountsDialog dialog(QStringLiteral("adobestock"));
        fill_account(dialog, c, QStringLiteral("ftps"), cert_);
        dialog.password_edit->setText(password_);
        // The keyring takes its name on the bus a moment after it starts.
        bool kept = false;
        // Up to 40 tries with 39 pauses of 250 ms, which is 9.75 seconds of waiting besides the
        // saves themselves. The password was typed once before the loop, so a Save that could not
        // keep it must leave it in the field for the next try.
        for (int attempt = 0; attempt < 40 && !kept; ++attempt) {
            if (attempt > 0)
                QTest::qWait(250);
            click_and_wait(dialog, dialog.save_btn);
            kept = dialog.result_label->text().contains(
                QStringLiteral("The password is kept in the Secret Service."));
        }
        QVERIFY2(kept, qPrintable(dialog.result_label->text()));
        // Once the password is kept, the field is emptied; the connection test below depends on
        // this.
        QVERIFY(dialog.password_edit->text().isEmpty());
        QVERIFY(!test_support::read_file(accounts_path(c)).contains(password_.toUtf8()));
        // Stricter than the line above: not even a line with an empty password may be there. This
        // file holds no other platform's section, so the word must not occur at all.
        QVERIFY(!test_support::read_file(accounts_path(c)).contains("password"));

        QProcess lookup;
        lookup.setProcessEnvironment(env);
        // The arguments after "lookup" are pairs of attribute and value: application, platform and
        // user. They must be the ones the dialog stored the password under, or nothing is found
        // and the comparison below fails.
        lookup.start(QStringLiteral("/usr/bin/secret-tool"),
                     {QStringLiteral("lookup"), QStringLiteral("application"),
                      QStringLiteral("quorvane"), QStringLiteral("platform"),
                      QStringLiteral("adobestock"), QStringLiteral("user"),
                      QString::fromLatin1(test_user)});
        QVERIFY(lookup.waitForFinished(20000));
        QCOMPARE(QString::fromUtf8(lookup.readAllStandardOutput()).trimmed(), password_);

        // The field is empty and the environment variable was removed at the start, so the stored
        // password is what is left to log in with.
        click_and_wait(dialog, dialog.test_btn);
        QVERIFY2(dialog.result_label->text().startsWith(QStringLiteral("Connection works.")),
                 qPrintable(dialog.result_label->text()));
        // The keyring is a client of the bus, so it is stopped first, while its connection still
        // exists.
        keyring.stop();
        bus.stop();
    }
};

// A suite that could not run a server case for want of root reports ctest's
// skip (the test's SKIP_RETURN_CODE), not a pass.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestUploadWindow test;
    // qExec gives the number of failures, and skipped cases do not count as such. As root a result
    // of 0 stays 0; without root it becomes 77; with 2 failures it stays 2 either way, so a skip
    // cannot hide a failure.
    const int status = QTest::qExec(&test, argc, argv);
    return status == 0 && ::geteuid() != 0 ? 77 : status;
}
#include "tst_upload_window.moc"
