// quorvane-batch --upload against real servers started here on 127.0.0.1:
// vsftpd with explicit TLS (and one without TLS) and OpenSSH's sshd with its
// SFTP subsystem, each on a free port, logged into as a dedicated local user
// that the test creates once (it needs root: without root the cases are
// skipped, saying so).

#include "base/file_digest.h"
#include "check/delivery_check.h"
#include "test_support.h"
#include "upload/ledger.h"
#include "upload/transport.h"
#include "upload/upload_step.h"
#include "upload_server_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace upload_test;

// Drives the built batch program as a child process, and once its upload code in this process,
// against FTP and SFTP servers that run beside the tests. A case makes a fresh delivery, account
// file and environment, runs the upload, and then judges exit status, printed lines and the files
// that lie in the server user's folder, which this process can read directly. The servers are
// shared by the cases, so one that stops a server has to start it again on the same port for those
// after it. In the statuses seen here 0 means done, 3 that the check refused a file, and 4 that
// something could not be sent. Many cases run the upload twice, because what the ledger and the
// leftover temporaries make of a second run is as important as the first.
class TestUpload : public QObject, protected UploadServerFixture {
    Q_OBJECT

  public:
    TestUpload() = default;

  private:
    // A Dreamstime delivery of one EPS and JPEG pair, its account on the
    // FTPS server, and the environment that sends it.
    QProcessEnvironment dreamstime_pair(const Case& c) {
        // The delivery folder is made by hand here, because this pair goes under Dreamstime and
        // not into c.delivery, which the Adobe Stock cases fill.
        const QString delivery = c.root + QStringLiteral("/Microstock_Ready/Dreamstime");
        QDir().mkpath(delivery);
        QImage picture(2000, 1500, QImage::Format_RGB32);
        picture.fill(QColor(30, 90, 160));
        picture.save(delivery + QStringLiteral("/a.jpg"), "JPG");
        test_support::write_file(delivery + QStringLiteral("/a.eps"),
                                 "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"
                                 "0 0 moveto 10 10 lineto stroke\nshowpage\n%%EOF\n");
        // ftp_account() writes its section under [adobestock], so the header is swapped in the
        // text. The rest, with host, port and remote_dir, stays as it is, and c.remote() therefore
        // still shows where the pair lands.
        write_accounts(
            c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_)
                   .replace(QStringLiteral("[adobestock]"), QStringLiteral("[dreamstime]")));
        QProcessEnvironment env = environment(c);
        // The variable's name ends in the platform's name, so the renamed section needs a password
        // of its own beside what environment() sets.
        env.insert(QStringLiteral("QUORVANE_PASSWORD_DREAMSTIME"), password_);
        return env;
    }

    // One small file sent over plain FTP to a scripted server that behaves
    // one way (tests/data/scripted_ftp.py).
    Result upload_one_file_to_scripted(Server& server, const QString& behaviour) {
        // The server is the caller's object, so it outlives this call and the caller can still ask
        // it for its port. If it does not start, the result is an empty one and no upload is run.
        if (start_scripted(server, behaviour).isEmpty())
            return {};
        Case c = new_case(behaviour);
        // The account can only be written once the server is up, because its port is picked during
        // the start.
        write_accounts(c, ftp_account(c, QStringLiteral("ftp"), server.port(), cert_));
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"), svg_bytes("a"));
        return run_upload(c, environment(c));
    }

    // An SVG the check refuses for Adobe Stock: a raster image inside.
    static QByteArray svg_with_raster() {
        // The picture is held in the file itself as a data URI, so the refusal rests on this one
        // file and needs no second one beside it.
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"10\" height=\"10\" "
               "viewBox=\"0 0 10 10\"><image width=\"10\" height=\"10\" xlink:href=\""
               "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42"
               "mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==\"/></svg>\n";
    }

    // A scripted FTP server that misbehaves one way (tests/data/scripted_ftp.py);
    // its files land in the returned folder.
    QString start_scripted(Server& server, const QString& mode) {
        // The folder is named after the mode, so two servers of one mode in the same run would
        // write into the same place. An empty string is returned when the script does not start,
        // and callers test for that before they go on.
        const QString folder = path(QStringLiteral("scripted-") + mode);
        QDir().mkpath(folder);
        // One port number goes to two places, to the script as the port to listen on and to
        // start() as the port this server is known by. They have to agree, since accounts are
        // later written from server.port().
        const quint16 port = free_port();
        if (!server.start(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral(QUORVANE_TEST_DATA "/scripted_ftp.py"), mode,
                           QString::number(port), folder},
                          port))
            return {};
        return folder;
    }

    // The ledger of a case, changed by SQL (python3's sqlite3 module).
    static int ledger_sql(const Case& c, const QString& sql) {
        // The path and the SQL travel as arguments of their own, so neither needs quoting inside
        // the Python text. executescript() takes several statements separated by semicolons, and
        // the result is the tool's exit code, 0 when it worked.
        return run_tool(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-c"),
                         QStringLiteral("import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
                                        "d.executescript(sys.argv[2]); d.commit()"),
                         c.state_home + QStringLiteral("/quorvane/uploads.sqlite"), sql});
    }

    // Starts the program and returns at once, so that a case can act while the transfer is under
    // way. The owner is the parent of the process: when a failed check leaves the case early, the
    // owner's end deletes the QProcess, and that kills a child still running.
    QProcess* start_upload(const Case& c, const QProcessEnvironment& env, QObject* owner) {
        auto* process = new QProcess(owner);
        process->setProcessEnvironment(env);
        process->start(batch_program(), {QStringLiteral("--upload"), c.root});
        return process;
    }

    // The environment is taken by value, so the caller's copy keeps full speed and can serve the
    // rerun. The limit gives a case time to act: 6 MiB at 2000000 bytes a second, for example,
    // takes about 3 s.
    static QProcessEnvironment slowed(QProcessEnvironment env, int bytes_per_second) {
        env.insert(QStringLiteral("QUORVANE_TEST_MAX_SEND_SPEED"),
                   QString::number(bytes_per_second));
        return env;
    }

    // A certificate for 127.0.0.1 that expired on 2020-01-02, signed by its own
    // key (openssl ca takes the dates that openssl req cannot backdate).
    bool make_expired_certificate(const QString& cert, const QString& key) {
        // openssl ca keeps books: it wants an index file, which may be empty, and a serial number
        // to hand out. Both are written anew at each call, so an earlier certificate does not
        // stand in the way.
        const QString folder = path(QStringLiteral("expired-ca"));
        QDir().mkpath(folder);
        test_support::write_file(folder + QStringLiteral("/index.txt"), {});
        test_support::write_file(folder + QStringLiteral("/serial"), "01\n");
        const QString config = folder + QStringLiteral("/ca.conf");
        test_support::write_file(
            config,
            QStringLiteral("[ca]\ndefault_ca = expired\n[expired]\ndatabase = %1/index.txt\n"
                           "new_certs_dir = %1\nserial = %1/serial\ndefault_md = sha256\n"
                           "policy = any\ncopy_extensions = copy\nunique_subject = no\n"
                           "[any]\ncommonName = supplied\n")
                .arg(folder)
                .toUtf8());
        const QString request = folder + QStringLiteral("/expired.csr");
        // The request comes first, because it also creates the key that the second command signs
        // with. The && stops there when it fails, so openssl ca is not run on a missing request.
        return run_tool(QStringLiteral("openssl"),
                        {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                         QStringLiteral("-keyout"), key, QStringLiteral("-out"), request,
                         QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                         QStringLiteral("-addext"),
                         QStringLiteral("subjectAltName=IP:127.0.0.1")}) == 0 &&
               run_tool(QStringLiteral("openssl"),
                        {QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"),
                         config, QStringLiteral("-selfsign"), QStringLiteral("-keyfile"), key,
                         QStringLiteral("-in"), request, QStringLiteral("-out"), cert,
                         QStringLiteral("-notext"), QStringLiteral("-startdate"),
                         QStringLiteral("20200101000000Z"), QStringLiteral("-enddate"),
                         QStringLiteral("20200102000000Z")}) == 0;
    }

    // "AB:CD:..." as openssl shows a certificate's SHA-256 fingerprint.
    static QString sha256_fingerprint(const QString& cert) {
        // The tool prints a label, an equals sign and then the fingerprint, and only what follows
        // the sign is kept. With no sign in the output indexOf() gives -1, so mid(0) returns the
        // text whole; the caller checks the length to notice a failed call.
        QByteArray output;
        run_tool(QStringLiteral("openssl"),
                 {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                  QStringLiteral("-sha256"), QStringLiteral("-in"), cert},
                 {}, &output);
        const QString text = QString::fromLatin1(output).trimmed();
        return text.mid(text.indexOf(QLatin1Char('=')) + 1);
    }

  private slots:
    // Qt Test runs this once before the first case and its counterpart once after the last, so the
    // servers are started a single time for the whole suite.
    void initTestCase() { start_servers(true); }

    void cleanupTestCase() { stop_servers(); }

    // Files arrive byte for byte; a second run sends nothing; a changed file
    // is sent again, and only it. Over FTPS (TLS required) and SFTP.
    void sends_once_and_again_when_changed_data() {
        // A column's name and type have to match the QFETCH in the case itself. Each row below
        // then runs that case once, from its first line to its last.
        QTest::addColumn<QString>("protocol");
        QTest::newRow("ftps") << QStringLiteral("ftps");
        QTest::newRow("ftp, TLS tried") << QStringLiteral("ftp");
        QTest::newRow("sftp") << QStringLiteral("sftp");
    }
    void sends_once_and_again_when_changed() {
        require_ready();
        QFETCH(QString, protocol);
        // The first four letters keep the rows apart: once-ftps, once-ftp and once-sftp. Each row
        // so gets a case name of its own.
        Case c = new_case(QStringLiteral("once-") + protocol.left(4));
        write_accounts(c, protocol == QLatin1String("sftp")
                              ? sftp_account(c, known_hosts_file(c, true))
                              : ftp_account(c, protocol, ftps_.port(), cert_));
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"), svg_bytes("a"));
        // The space in this name takes it through the account's path, the protocol's commands and
        // the ledger, where a name that was split or left unescaped would show.
        test_support::write_file(c.delivery + QStringLiteral("/b c.svg"), svg_bytes("b", 200000));

        const Result first = run_upload(c, environment(c));
        QVERIFY2(first.exit_code == 0, qPrintable(first.out + first.err));
        QVERIFY2(first.out.contains(QStringLiteral("Uploaded: AdobeStock/a.svg (")),
                 qPrintable(first.out));
        // The server offers TLS, so the row that merely tries it must end up encrypted as well.
        // This line would give away a silent fall back to plain text.
        QVERIFY(!first.out.contains(QStringLiteral("refused TLS")));
        // remote_files() lists hidden files too, as the cases that find a .qv-part show. Equality
        // with these two names therefore also says that no temporary was left behind.
        QCOMPARE(remote_files(c),
                 (QStringList{QStringLiteral("a.svg"), QStringLiteral("b c.svg")}));
        for (const QString& name : {QStringLiteral("a.svg"), QStringLiteral("b c.svg")})
            QCOMPARE(test_support::read_file(c.remote() + '/' + name),
                     test_support::read_file(c.delivery + '/' + name));

        const Result second = run_upload(c, environment(c));
        QVERIFY2(second.exit_code == 0, qPrintable(second.out + second.err));
        QVERIFY2(!second.out.contains(QStringLiteral("Uploaded: ")), qPrintable(second.out));
        // One such line is due for each of the two files. The count shows that both were looked at
        // and passed over, which the absence of an upload line alone would not.
        QCOMPARE(second.out.count(QStringLiteral(": on the server already")), 2);

        // The name stays and the bytes change, so the ledger's record for this remote path no
        // longer fits. b c.svg is left untouched as the control.
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"), svg_bytes("a changed"));
        const Result third = run_upload(c, environment(c));
        QVERIFY2(third.exit_code == 0, qPrintable(third.out + third.err));
        // The byte count in the line is compared as well, which ties the message to the new
        // content and not to the one sent in the first run.
        QVERIFY2(third.out.contains(QStringLiteral("Uploaded: AdobeStock/a.svg (%1 bytes)")
                                        .arg(svg_bytes("a changed").size())),
                 qPrintable(third.out));
        QVERIFY(!third.out.contains(QStringLiteral("Uploaded: AdobeStock/b c.svg")));
        QCOMPARE(test_support::read_file(c.remote() + QStringLiteral("/a.svg")),
                 svg_bytes("a changed"));
        // Still two names: the new version took the place of the old one under the same name, with
        // no second copy beside it.
        QCOMPARE(remote_files(c),
                 (QStringList{QStringLiteral("a.svg"), QStringLiteral("b c.svg")}));
    }

    // Converting unchanged art again makes the same bytes: a second
    // --upload --platform, which converts first, sends nothing again.
    void converting_again_sends_nothing() {
        require_ready();
        Case c = new_case(QStringLiteral("again"));
        // The art goes into the case's root and not into a delivery folder, since --platform makes
        // the delivery from it. The section header is swapped so that the account belongs to the
        // platform that is converted for.
        write_accounts(
            c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_)
                   .replace(QStringLiteral("[adobestock]"), QStringLiteral("[shutterstock]")));
        // 2700 px a side, inked whole: an artwork of 4.1 MP, which Shutterstock takes.
        test_support::write_file(c.root + QStringLiteral("/a.svg"),
                                 "<svg xmlns='http://www.w3.org/2000/svg' width='2700' "
                                 "height='2700'><title>a</title><rect width='2700' height='2700' "
                                 "fill='#204080'/></svg>");
        const QStringList convert_first{QStringLiteral("--platform"),
                                        QStringLiteral("shutterstock")};
        QProcessEnvironment env = environment(c);
        env.insert(QStringLiteral("QUORVANE_PASSWORD_SHUTTERSTOCK"), password_);
        const Result first = run_upload(c, env, convert_first);
        QVERIFY2(first.exit_code == 0, qPrintable(first.out + first.err));
        QVERIFY2(first.out.contains(QStringLiteral("Uploaded: Shutterstock/a.eps (")),
                 qPrintable(first.out));
        QThread::msleep(1100); // a date from the clock would differ now
        const Result second = run_upload(c, env, convert_first);
        QVERIFY2(second.exit_code == 0, qPrintable(second.out + second.err));
        // This line proves that the second run did convert. Without it the case would also pass if
        // conversion had been skipped, and would say nothing about the bytes being the same.
        QVERIFY2(second.out.contains(QStringLiteral("Processing: a.svg")), qPrintable(second.out));
        QVERIFY2(!second.out.contains(QStringLiteral("Uploaded: ")), qPrintable(second.out));
        QVERIFY2(second.out.contains(QStringLiteral("a.eps: on the server already")),
                 qPrintable(second.out));
    }

    // The metadata CSV a run writes beside the artwork is handed over on the
    // platform's site: an upload that converts first sends the artwork, with
    // the sheet's metadata in it, and never the CSV; a second one sends nothing.
    void metadata_csv_is_never_sent() {
        require_ready();
        Case c = new_case(QStringLiteral("metadata-csv"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_));
        test_support::write_file(c.root + QStringLiteral("/a.svg"), svg_bytes("a"));
        // The description is left empty and one keyword list holds a comma, so the sheet tests a
        // missing value and a quoted one in a single row.
        test_support::write_file(c.root + QStringLiteral("/metadata.csv"),
                                 "file,title,description,keywords\r\n"
                                 "a.svg,From the sheet,,\"one, two\"\r\n");
        const QStringList convert_first{QStringLiteral("--platform"), QStringLiteral("adobestock")};
        const Result first = run_upload(c, environment(c), convert_first);
        QVERIFY2(first.exit_code == 0, qPrintable(first.out + first.err));
        const QString csv = c.delivery + QStringLiteral("/adobestock-metadata.csv");
        // Traced from the sheet: the title and the quoted keywords move into their columns, the
        // description has no column here, and Category and Releases stay empty. That makes five
        // columns, and the row ends in two commas.
        QCOMPARE(test_support::read_file(csv),
                 QByteArray("Filename,Title,Keywords,Category,Releases\r\n"
                            "a.svg,From the sheet,\"one, two\",,\r\n"));
        // With the colon the text would match a line that reports on the CSV as a file of the
        // delivery. The upload is meant to pass it by without listing it.
        QVERIFY2(!first.out.contains(QStringLiteral("adobestock-metadata.csv:")),
                 qPrintable(first.out));
        QCOMPARE(remote_files(c), QStringList{QStringLiteral("a.svg")});
        // What arrives is the converted file with the sheet's title written into it, so the
        // metadata travels inside the artwork although the CSV stays behind.
        QVERIFY(test_support::read_file(c.remote() + QStringLiteral("/a.svg"))
                    .contains("<dc:title>From the sheet</dc:title>"));

        // The second run converts once more and writes the CSV again. Neither may count as
        // something new to send.
        const Result second = run_upload(c, environment(c), convert_first);
        QVERIFY2(second.exit_code == 0, qPrintable(second.out + second.err));
        QVERIFY2(!second.out.contains(QStringLiteral("Uploaded: ")), qPrintable(second.out));
        QCOMPARE(remote_files(c), QStringList{QStringLiteral("a.svg")});
    }

    // vsftpd at its defaults wants each data connection to resume the control
    // connection's TLS session: a 40-file delivery goes whole in each of
    // several runs, with no retry needed.
    void ftps_with_session_reuse_required() {
        require_ready();
        // Each round has a case of its own, with its own remote folder and ledger, so the later
        // rounds send the 40 files afresh and do not skip them.
        for (int run = 1; run <= 3; ++run) {
            Case c = new_case(QStringLiteral("reuse-%1").arg(run));
            write_accounts(c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_));
            QStringList names;
            for (int i = 0; i < 40; ++i) {
                // Two digits with a leading zero, art00 to art39, make the order of creation the
                // order of names. With plain numbers art10 would sort before art2, and the
                // comparison with remote_files() would fail.
                names << QStringLiteral("art%1.svg").arg(i, 2, 10, QLatin1Char('0'));
                test_support::write_file(c.delivery + '/' + names.last(),
                                         svg_bytes(names.last(), 20000));
            }
            const Result result = run_upload(c, environment(c));
            QVERIFY2(result.exit_code == 0, qPrintable(result.out + result.err));
            // A retry would hide a data connection that was refused: the files would still arrive
            // and the status would still be 0. The text is therefore searched as well.
            QVERIFY2(!result.out.contains(QStringLiteral("retrying")), qPrintable(result.out));
            QCOMPARE(result.out.count(QStringLiteral("Uploaded: ")), 40);
            QCOMPARE(remote_files(c), names);
        }
    }

    // Two runs at once to one account: the second waits for the first, then
    // finds everything on the server; every file whole and sent once.
    void two_runs_at_once() {
        require_ready();
        Case c = new_case(QStringLiteral("twice"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_));
        // 6 MiB at the limit below needs about 3 s, long enough for the second run to start and
        // find the account busy.
        const QByteArray big = svg_bytes("big", 6 * 1024 * 1024);
        test_support::write_file(c.delivery + QStringLiteral("/big.svg"), big);
        test_support::write_file(c.delivery + QStringLiteral("/small.svg"), svg_bytes("small"));
        QObject owner;
        QProcess* first = start_upload(c, slowed(environment(c), 2000000), &owner);
        // Bytes in the temporary are the sign that the first run is sending. The QFileInfo is
        // built anew at each poll, so its size is fresh, and a file that is not there yet counts
        // as 0.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo(c.remote() + QStringLiteral("/.big.svg.qv-part")).size() > 0, 60000);
        QProcess* second = start_upload(c, slowed(environment(c), 2000000), &owner);
        QVERIFY(first->waitForFinished(120000));
        QVERIFY(second->waitForFinished(120000));
        // The two outputs are read as one, because the case asks what both runs did together: two
        // upload lines in total means one for each file, whichever run sent it.
        const QString out =
            QString::fromUtf8(first->readAllStandardOutput() + second->readAllStandardOutput());
        QVERIFY2(first->exitCode() == 0 && second->exitCode() == 0, qPrintable(out));
        // Shows that the runs did meet. Had the first been done before the second began, the other
        // checks would pass without testing the wait.
        QVERIFY2(out.contains(QStringLiteral("another run is sending")), qPrintable(out));
        QCOMPARE(out.count(QStringLiteral("Uploaded: ")), 2);
        QCOMPARE(remote_files(c),
                 (QStringList{QStringLiteral("big.svg"), QStringLiteral("small.svg")}));
        QVERIFY(test_support::read_file(c.remote() + QStringLiteral("/big.svg")) == big);
    }

    // The ledger locked by another program when the file is to be put in
    // place: nothing is renamed, and the next run puts it in place without
    // sending it again.
    void ledger_locked_at_the_rename() {
        require_ready();
        Case c = new_case(QStringLiteral("locked"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_));
        // 3 MiB at 1500000 bytes a second lasts about 2 s. In that time the lock has to be taken,
        // after the first bytes are out and before the rename is due.
        const QByteArray big = svg_bytes("big", 3 * 1024 * 1024);
        test_support::write_file(c.delivery + QStringLiteral("/big.svg"), big);
        QObject owner;
        QProcess* run = start_upload(c, slowed(environment(c), 1500000), &owner);
        const QString temporary = c.remote() + QStringLiteral("/.big.svg.qv-part");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(temporary).size() > 0, 60000);
        QProcess holder;
        // isolation_level=None leaves transactions to the script, so BEGIN EXCLUSIVE takes the
        // lock at once. Reading standard input then keeps the script, and with it the lock, alive
        // until this side closes the channel.
        holder.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sqlite3,sys; d=sqlite3.connect(sys.argv[1], "
                                     "isolation_level=None); d.execute('BEGIN EXCLUSIVE'); "
                                     "print('locked', flush=True); sys.stdin.read()"),
                      c.state_home + QStringLiteral("/quorvane/uploads.sqlite")});
        // The script prints its word only after it holds the lock, so this wait keeps the case
        // from going on too early. The flush matters, since output to a pipe would otherwise stay
        // in Python's buffer.
        QVERIFY(holder.waitForReadyRead(10000));
        QVERIFY(run->waitForFinished(120000));
        const QString err = QString::fromUtf8(run->readAllStandardError());
        QVERIFY2(run->exitCode() == 4, qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("nothing was put in place")), qPrintable(err));
        // The end of its input ends the script, and its open transaction goes with it. This has to
        // come before the rerun, which needs the ledger for itself.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
        // The one name left is the temporary: the bytes had arrived, but without the ledger the
        // run did not give the file its final name.
        QCOMPARE(remote_files(c), QStringList{QStringLiteral(".big.svg.qv-part")});
        // The time is noted before the rerun, to tell later whether the server's file was written
        // to again.
        const QDateTime staged = QFileInfo(temporary).lastModified();

        const Result rerun = run_upload(c, environment(c));
        QVERIFY2(rerun.exit_code == 0, qPrintable(rerun.out + rerun.err));
        // Both places hold %1, so one arg() fills them with the same number: the resume starts at
        // the file's full length, with no byte left to send.
        QVERIFY2(rerun.out.contains(
                     QStringLiteral("resuming big.svg at %1 bytes of %1 bytes").arg(big.size())),
                 qPrintable(rerun.out));
        QCOMPARE(remote_files(c), QStringList{QStringLiteral("big.svg")});
        QVERIFY(test_support::read_file(c.remote() + QStringLiteral("/big.svg")) == big);
        // A rename keeps the modification time, while writing would set a new one. Equal times
        // therefore mean that the staged file itself was put in place.
        QCOMPARE(QFileInfo(c.remote() + QStringLiteral("/big.svg")).lastModified(), staged);
    }

    // A run that ended between the rename and its record: the next run finds
    // the file in place by its size and sends nothing.
    void placed_but_not_recorded_is_repaired() {
        require_ready();
        Case c = new_case(QStringLiteral("placed"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_));
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"), svg_bytes("a", 100000));
        QCOMPARE(run_upload(c, environment(c)).exit_code, 0);
        // Moves the record of the finished upload from one table to the other, which leaves the
        // ledger as it stands between the rename and the final entry. SELECT * works because the
        // two tables have matching columns, and that must hold if either is changed.
        QCOMPARE(ledger_sql(c, QStringLiteral("INSERT INTO placed SELECT * FROM sent; "
                                              "DELETE FROM sent;")),
                 0);
        const QDateTime placed = QFileInfo(c.remote() + QStringLiteral("/a.svg")).lastModified();
        // More than a second passes, so a file sent again would carry a later time even where
        // times are kept in whole seconds.
        QTest::qWait(1100);
        const Result rerun = run_upload(c, environment(c));
        QVERIFY2(rerun.exit_code == 0, qPrintable(rerun.out + rerun.err));
        QVERIFY2(rerun.out.contains(QStringLiteral("a.svg is on the server: the last run placed")),
                 qPrintable(rerun.out));
        QVERIFY(!rerun.out.contains(QStringLiteral("Uploaded: ")));
        QCOMPARE(QFileInfo(c.remote() + QStringLiteral("/a.svg")).lastModified(), placed);
        // The rerun reported a repair; this one gives the ordinary line for a file already sent.
        // That shows the repair was recorded and is not made again at each run.
        const Result third = run_upload(c, environment(c));
        QVERIFY2(third.out.contains(QStringLiteral("skipped a.svg: on the server already")),
                 qPrintable(third.out));
    }

    // Only the bytes the check judged go live. A delivered file changed in
    // place (same size, other bytes), grown or cut while it is being sent is
    // kept back: its temporary leaves the server, the ledger records nothing
    // of it, the run says why and ends with status 4; the rest goes.
    void changed_while_sent_is_kept_back_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("same size") << QStringLiteral("same size");
        QTest::newRow("grown") << QStringLiteral("grown");
        QTest::newRow("cut") << QStringLiteral("cut");
    }
    void changed_while_sent_is_kept_back() {
        QFETCH(QString, change);
        require_ready();
        Case c = new_case(QStringLiteral("changed-") + change.left(3));
        write_accounts(c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_));
        const QString big = c.delivery + QStringLiteral("/a.svg");
        const QString small = c.delivery + QStringLiteral("/b.svg");
        // At the limit set below, 2 MiB take about 2 s, so the progress calls start well before
        // the file has been read to its end.
        test_support::write_file(big, svg_bytes("a", 2 * 1024 * 1024));
        test_support::write_file(small, svg_bytes("b"));
        // Read before the run, so that the comparison at the end is with the bytes the check
        // judged.
        const QByteArray judged_small = test_support::read_file(small);

        // The session as a run in this process reads it.
        const QProcessEnvironment env = environment(c);
        // The upload is called as a function here, so the values go into this process's own
        // environment, where that code looks, and not into a child's.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                                 "QUORVANE_PASSWORD_ADOBESTOCK"})
            qputenv(name, env.value(QString::fromLatin1(name)).toUtf8());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Slow enough that the file is still being read when it changes.
        qputenv(quorvane::max_send_speed_variable, "1000000");
        // The guard also runs when a failed check leaves the case early. Without it the limit
        // would stay in this process and slow later uploads that inherit its environment.
        const auto restore = qScopeGuard([] { qunsetenv(quorvane::max_send_speed_variable); });

        // The report has to be made before the file changes, as it stands for what was judged. The
        // observer then changes the file under it while run_upload() works from this report.
        const quorvane::PreflightReport report = quorvane::check_delivery(c.root);
        // Changes the file from within the upload's own progress call, so the change falls in the
        // middle of the transfer without a second thread or a guess at the timing. It also keeps
        // the lines that the batch program would print.
        struct ChangingObserver : quorvane::UploadObserver {
            QString path, change;
            bool changed = false;
            QStringList lines, errors;
            void line(const QString& text) override { lines << text; }
            void error_line(const QString& text) override { errors << text; }
            void file_progress(const QString&, const QString& file_name, qint64, qint64) override {
                // Progress is reported more than once and for the other file too. The flag makes
                // the change happen a single time; without it a growing file would grow at each
                // call.
                if (changed || file_name != QLatin1String("a.svg"))
                    return;
                changed = true;
                QFile file(path);
                // Cutting needs no writing: the last 4096 bytes go, and the return keeps the write
                // below from making the file longer again.
                if (change == QLatin1String("cut")) {
                    file.resize(file.size() - 4096);
                    return;
                }
                file.open(QIODevice::ReadWrite);
                // The file is opened without truncation, so the position decides what happens. 64
                // bytes before the end the write replaces the tail and the size stays; at the end
                // it adds 64 bytes.
                if (change == QLatin1String("same size"))
                    file.seek(file.size() - 64);
                else
                    file.seek(file.size());
                file.write(QByteArray(64, 'x'));
            }
        } observer;
        observer.path = big;
        observer.change = change;
        const int status = quorvane::run_upload({c.root, {}, false}, report, observer);
        // Makes sure the file was changed at all, so that a run that reported no progress is told
        // apart from one that missed the change.
        QVERIFY(observer.changed);
        const QString shown = (observer.lines + observer.errors).join(QLatin1Char('\n'));
        QVERIFY2(status == quorvane::upload_exit_failed, qPrintable(shown));
        QVERIFY2(observer.errors.join(QLatin1Char('\n'))
                     .contains(QStringLiteral("a.svg changed after the check judged it: check "
                                              "the delivery again")),
                 qPrintable(shown));
        // Sending again could not help, since the file no longer is what was judged. The run has
        // to give up on it at once.
        QVERIFY2(!shown.contains(QStringLiteral("retrying")), qPrintable(shown));
        QCOMPARE(remote_files(c), QStringList{QStringLiteral("b.svg")});
        QCOMPARE(test_support::read_file(c.remote() + QStringLiteral("/b.svg")), judged_small);

        // Opened for reading only, so that looking at the ledger cannot alter what the upload left
        // in it.
        quorvane::Ledger ledger(c.state_home + QStringLiteral("/quorvane/uploads.sqlite"),
                                quorvane::Ledger::Access::read_only);
        // Records are found by platform, host, port, user and remote path together. These have to
        // be the values the account file gave the upload, or the lookups below would find nothing
        // whatever had happened.
        quorvane::RemoteTarget target{QStringLiteral("adobestock"), QStringLiteral("127.0.0.1"),
                                      int(ftps_.port()), QString::fromLatin1(test_user),
                                      c.remote_folder + QStringLiteral("/a.svg")};
        QVERIFY(!ledger.sent(target));
        QVERIFY(!ledger.partial(target));
        QVERIFY(!ledger.placed(target));
        target.remote_path = c.remote_folder + QStringLiteral("/b.svg");
        // The same target with only the path changed finds its record, which also shows that the
        // three empty answers above were not due to a wrong key. The digest is that of the file
        // the check accepted.
        QCOMPARE(ledger.sent(target)->sha256, quorvane::file_sha256(small));
    }

    // A pair goes live together: the JPEG's rename failing takes the EPS
    // back; the next run puts both in place without sending them again.
    void pair_goes_live_together() {
        require_ready();
        Case c = new_case(QStringLiteral("pair"));
        const QProcessEnvironment env = dreamstime_pair(c);
        const QString delivery = c.root + QStringLiteral("/Microstock_Ready/Dreamstime");
        // A folder of root's under the JPEG's name: its rename fails.
        QVERIFY(QDir().mkpath(c.remote() + QStringLiteral("/a.jpg/keep")));
        // The case's folders are the server user's, the parent too when this
        // made it: later cases make their folders beside this one.
        run_tool(QStringLiteral("/bin/chown"),
                 {QStringLiteral("%1:").arg(QString::fromLatin1(test_user)), c.remote(),
                  QFileInfo(c.remote()).path()});
        const Result failed = run_upload(c, env);
        QVERIFY2(failed.exit_code == 4, qPrintable(failed.out + failed.err));
        QVERIFY2(failed.err.contains(QStringLiteral("a.eps was taken back")),
                 qPrintable(failed.err));
        QVERIFY(!QFile::exists(c.remote() + QStringLiteral("/additional/a.eps")));
        // The EPS had been live for a moment, yet it is not reported as uploaded either. The line
        // is kept for a pair that stands whole.
        QVERIFY(!failed.out.contains(QStringLiteral("Uploaded: ")));

        // With the obstacle gone the second rename can work. Nothing in the delivery, the ledger
        // or the temporaries is touched.
        QDir(c.remote() + QStringLiteral("/a.jpg")).removeRecursively();
        const Result rerun = run_upload(c, env);
        QVERIFY2(rerun.exit_code == 0, qPrintable(rerun.out + rerun.err));
        // One line for a.eps and one for a.jpg: both temporaries outlived the failed run, the
        // EPS's too after it was taken back.
        QCOMPARE(rerun.out.count(QStringLiteral("resuming a.")), 2);
        QCOMPARE(test_support::read_file(c.remote() + QStringLiteral("/additional/a.eps")),
                 test_support::read_file(delivery + QStringLiteral("/a.eps")));
        QCOMPARE(test_support::read_file(c.remote() + QStringLiteral("/a.jpg")),
                 test_support::read_file(delivery + QStringLiteral("/a.jpg")));
    }

    // A leftover temporary of other content is replaced, never resumed.
    void leftover_of_other_content_is_not_resumed() {
        require_ready();
        Case c = new_case(QStringLiteral("leftover"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_));
        const QByteArray art = svg_bytes("a", 50000);
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"), art);
        QDir().mkpath(c.remote());
        // The leftover is the first 20000 bytes of a 50000-byte text under the temporary's name.
        // By its name and size it looks like a proper first part, so only the content recorded in
        // the ledger can tell that it is not.
        test_support::write_file(c.remote() + QStringLiteral("/.a.svg.qv-part"),
                                 svg_bytes("other", 50000).left(20000));
        // The folder and the leftover were made by this process, which runs as root. The server
        // works as its own user and could not replace the file otherwise.
        run_tool(QStringLiteral("/bin/chown"),
                 {QStringLiteral("-R"), QStringLiteral("%1:").arg(QString::fromLatin1(test_user)),
                  c.remote()});
        // The ledger says the leftover is part of other content.
        {
            // The inner block closes the ledger before the upload opens it, so the two do not hold
            // the database at the same time.
            quorvane::Ledger ledger(c.state_home + QStringLiteral("/quorvane/uploads.sqlite"));
            ledger.record_partial({QStringLiteral("adobestock"), QStringLiteral("127.0.0.1"),
                                   ftps_.port(), QString::fromLatin1(test_user),
                                   c.remote_folder + QStringLiteral("/a.svg")},
                                  QString(64, QLatin1Char('0')));
        }
        const Result result = run_upload(c, environment(c));
        QVERIFY2(result.exit_code == 0, qPrintable(result.out + result.err));
        QVERIFY(!result.out.contains(QStringLiteral("resuming")));
        // Equality with the whole artwork is the real proof. Sending on from byte 20000 would have
        // given a file of the right size with a wrong beginning.
        QVERIFY(test_support::read_file(c.remote() + QStringLiteral("/a.svg")) == art);
    }

    // A server that accepts the connection and never greets ends its
    // platform after one bounded try; the other files are listed once.
    void silent_server_ends_its_platform() {
        require_ready();
        Server silent;
        QVERIFY(!start_scripted(silent, QStringLiteral("silent")).isEmpty());
        Case c = new_case(QStringLiteral("silent"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftp"), silent.port(), cert_));
        for (const char* name : {"a", "b", "c"})
            test_support::write_file(c.delivery + '/' + QLatin1String(name) + ".svg",
                                     svg_bytes(QString::fromLatin1(name)));
        const Result result = run_upload(c, environment(c));
        QCOMPARE(result.exit_code, 4);
        QVERIFY2(result.err.contains(QStringLiteral("the server at 127.0.0.1:%1 did not answer "
                                                    "within 20 s (waited 20 s for its greeting)")
                                         .arg(silent.port())),
                 qPrintable(result.err));
        // Three files wait, but the time limit is met only once. If each file tried the server
        // afresh, the message would come three times and the run would last three times as long.
        QCOMPARE(result.err.count(QStringLiteral("did not answer")), 1);
        // The first file carries the error and the two others are named together behind it, so the
        // user sees what is left without one failure for each.
        QVERIFY2(result.err.contains(QStringLiteral("not sent: b.svg, c.svg")),
                 qPrintable(result.err));
        QVERIFY(!result.out.contains(QStringLiteral("retrying")));
    }

    // A slow server is not a dead one: each reply of its login takes 6 s,
    // 24 s in all, and the file goes. A silent one's give-up says what was
    // waited for and how long.
    void slow_server_is_waited_for() {
        require_ready();
        Server slow;
        // The limit in the other cases is 20 s. Four replies of 6 s make 24 s, more than that in
        // total but less for each one, so this passes only if the wait is counted anew for each
        // reply.
        const Result result = upload_one_file_to_scripted(slow, QStringLiteral("slow-login"));
        QVERIFY2(result.exit_code == 0, qPrintable(result.err));
        QVERIFY2(result.out.contains(QStringLiteral("Uploaded: ")), qPrintable(result.out));
    }

    // A transfer that stands still is resumed once; standing still again
    // ends the platform.
    void stalled_transfer() {
        require_ready();
        Server stalling;
        QVERIFY(!start_scripted(stalling, QStringLiteral("stall")).isEmpty());
        Case c = new_case(QStringLiteral("stall"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftp"), stalling.port(), cert_));
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"),
                                 svg_bytes("a", 4 * 1024 * 1024));
        const Result result = run_upload(c, environment(c));
        QCOMPARE(result.exit_code, 4);
        // Exactly one resume: none would mean that a short pause already ends the upload, two or
        // more that a dead server is tried again and again.
        QCOMPARE(result.out.count(QStringLiteral("resuming a.svg after it stood still")), 1);
        QVERIFY2(result.err.contains(QStringLiteral("did not answer within 20 s")),
                 qPrintable(result.err));
    }

    // Replies with terminal escapes reach the terminal escaped.
    void server_reply_is_escaped() {
        require_ready();
        Server escaping;
        const Result result = upload_one_file_to_scripted(escaping, QStringLiteral("escape"));
        QCOMPARE(result.exit_code, 4);
        // The doubled backslash stands for a visible backslash in the output, so the escape byte
        // arrives as the four characters \x1b and the rest of the reply stays readable.
        QVERIFY2(result.err.contains(QStringLiteral("\\x1b[31mlogin refused")),
                 qPrintable(result.err));
        const QString all = result.out + result.err;
        // Both streams are searched for the raw bytes. An escape could recolour or move things on
        // the terminal, and a carriage return, which ends each FTP reply line together with a line
        // feed, could write over the line's start.
        QVERIFY(!all.contains(QChar(0x1b)));
        QVERIFY(!all.contains(QChar('\r')));
    }

    // A server that says it holds less than was put in place, or nothing:
    // status 4, said in words (never "-1 bytes").
    void size_is_checked_after_the_rename_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("said");
        // The first row's text holds two places for sizes and the second none. The case tells them
        // apart by looking for %1.
        QTest::newRow("a byte short") << QStringLiteral("lying-size")
                                      << QStringLiteral("the server holds %1 bytes of %2 bytes "
                                                        "after it was put in place");
        QTest::newRow("gone") << QStringLiteral("vanishing")
                              << QStringLiteral("a.svg is not on the server after it was put in "
                                                "place");
    }
    void size_is_checked_after_the_rename() {
        require_ready();
        QFETCH(QString, mode);
        QFETCH(QString, said);
        Server lying;
        const Result result = upload_one_file_to_scripted(lying, mode);
        QVERIFY2(result.exit_code == 4, qPrintable(result.out + result.err));
        // The scripted server takes one byte off, so the message has to name size - 1 as held and
        // size as expected. The text without places is used as it is, because arg() has nothing to
        // fill there.
        const qint64 size = svg_bytes("a").size();
        QVERIFY2(result.err.contains(
                     said.contains(QLatin1String("%1")) ? said.arg(size - 1).arg(size) : said),
                 qPrintable(result.err));
        // A missing file often shows up in code as a size of -1. The message must turn that into
        // words and not print the number.
        QVERIFY2(!result.err.contains(QStringLiteral("-1")), qPrintable(result.err));
    }

    // A server that refuses RNFR gets the files under their final names,
    // said once, and keeps no hidden copies.
    void server_refusing_renames() {
        require_ready();
        Server no_rename;
        // cmds_denied is a vsftpd setting. RNFR is the first half of an FTP rename, so with it
        // denied no file on this server can get from a temporary name to its final one.
        QVERIFY(start_ftp(no_rename, true, QStringLiteral("no-rename"), 0,
                          QStringLiteral("cmds_denied=RNFR\n")));
        Case c = new_case(QStringLiteral("no-rename"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftps"), no_rename.port(), cert_));
        for (const char* name : {"a", "b", "c"})
            test_support::write_file(c.delivery + '/' + QLatin1String(name) + ".svg",
                                     svg_bytes(QString::fromLatin1(name)));
        const Result result = run_upload(c, environment(c));
        QVERIFY2(result.exit_code == 0, qPrintable(result.out + result.err));
        // Three files, but one notice: what the first refusal taught is kept for the rest of the
        // session.
        QCOMPARE(result.out.count(QStringLiteral("refuses renames")), 1);
        QCOMPARE(remote_files(c), (QStringList{QStringLiteral("a.svg"), QStringLiteral("b.svg"),
                                               QStringLiteral("c.svg")}));
        QCOMPARE(test_support::read_file(c.remote() + QStringLiteral("/b.svg")), svg_bytes("b"));
    }

    // A file the check accepts that cannot go is status 4 with why: a section
    // without user, a name no server takes.
    void accepted_but_unsendable_is_status_4() {
        require_ready();
        Case c = new_case(QStringLiteral("unsendable"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_));
        // A name that begins with a dash is a legal file name that the check accepts, so the
        // refusal has to come from the upload. b.svg stands beside it to show that the run goes
        // on.
        test_support::write_file(c.delivery + QStringLiteral("/-a.svg"), svg_bytes("a"));
        test_support::write_file(c.delivery + QStringLiteral("/b.svg"), svg_bytes("b"));
        const Result named = run_upload(c, environment(c));
        QVERIFY2(named.exit_code == 4, qPrintable(named.out + named.err));
        QVERIFY2(named.err.contains(QStringLiteral("could not send -a.svg: its name cannot go")),
                 qPrintable(named.err));
        QCOMPARE(remote_files(c), QStringList{QStringLiteral("b.svg")});

        Case no_user = new_case(QStringLiteral("no-user"));
        // Replacing the key turns the line into a comment of the ini file, so the section is there
        // but has no user. Host, port and the rest stay valid, which leaves one thing to complain
        // about.
        write_accounts(no_user, ftp_account(no_user, QStringLiteral("ftps"), ftps_.port(), cert_)
                                    .replace(QStringLiteral("user = "), QStringLiteral("; ")));
        test_support::write_file(no_user.delivery + QStringLiteral("/a.svg"), svg_bytes("a"));
        const Result missing = run_upload(no_user, environment(no_user));
        QVERIFY2(missing.exit_code == 4, qPrintable(missing.out + missing.err));
        QVERIFY2(missing.err.contains(QStringLiteral("has no user line")), qPrintable(missing.err));
    }

    // An absolute remote_dir is kept: the files land there, over FTPS and SFTP.
    void absolute_remote_dir() {
        require_ready();
        for (const QString& protocol : {QStringLiteral("ftps"), QStringLiteral("sftp")}) {
            Case c = new_case(QStringLiteral("absolute-") + protocol);
            QString account = protocol == QLatin1String("sftp")
                                  ? sftp_account(c, known_hosts_file(c, true))
                                  : ftp_account(c, protocol, ftps_.port(), cert_);
            // c.remote_folder is the path as seen from the login folder and c.remote() the same
            // folder from the root of the file system. remote_files() therefore looks in the right
            // place in either form. The text to replace has to match what the account helpers
            // write.
            account.replace(QStringLiteral("remote_dir = ") + c.remote_folder,
                            QStringLiteral("remote_dir = ") + c.remote());
            write_accounts(c, account);
            test_support::write_file(c.delivery + QStringLiteral("/a.svg"), svg_bytes("a"));
            const Result result = run_upload(c, environment(c));
            QVERIFY2(result.exit_code == 0, qPrintable(result.out + result.err));
            QCOMPARE(remote_files(c), QStringList{QStringLiteral("a.svg")});
        }
    }

    // SIGTERM during a transfer ends with 130 and leaves the temporary to
    // resume; a hang-up that was ignored at the start (nohup) stays ignored.
    void signals_during_the_upload() {
        require_ready();
        Case c = new_case(QStringLiteral("signals"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_));
        // At 1000000 bytes a second 4 MiB last about 4 s, which leaves time for the signal to land
        // in the middle of the transfer.
        const QByteArray big = svg_bytes("big", 4 * 1024 * 1024);
        test_support::write_file(c.delivery + QStringLiteral("/big.svg"), big);
        const QString temporary = c.remote() + QStringLiteral("/.big.svg.qv-part");
        QObject owner;
        QProcess* stopped = start_upload(c, slowed(environment(c), 1000000), &owner);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(temporary).size() > 0, 60000);
        ::kill(static_cast<pid_t>(stopped->processId()), SIGTERM);
        QVERIFY(stopped->waitForFinished(30000));
        // A process that dies from a signal is reported as CrashExit. NormalExit with 130 means
        // that the program caught SIGTERM and ended by itself.
        QCOMPARE(stopped->exitStatus(), QProcess::NormalExit);
        QCOMPARE(stopped->exitCode(), 130);
        QVERIFY(QFile::exists(temporary));

        // An ignored signal stays ignored in a program started from here, while a handler would
        // not carry over. So this process ignores SIGHUP for a moment, as nohup does, starts the
        // upload and then takes its old setting back.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous {};
        ::sigaction(SIGHUP, &ignore, &previous);
        QProcess* kept = start_upload(c, slowed(environment(c), 2000000), &owner);
        // The old setting may come back only after the child has been started. Restored earlier,
        // it could be what the child inherits, and the hang-up would end it.
        QVERIFY(kept->waitForStarted());
        ::sigaction(SIGHUP, &previous, nullptr);
        // peek() looks at the output without taking it, so each poll sees the text from its start.
        // The resume line shows that the program has set up its signals and found the temporary of
        // the stopped run before the hang-up is sent.
        QTRY_VERIFY_WITH_TIMEOUT(
            QString::fromUtf8(kept->peek(1 << 20)).contains(QStringLiteral("resuming big.svg")),
            60000);
        ::kill(static_cast<pid_t>(kept->processId()), SIGHUP);
        QVERIFY(kept->waitForFinished(60000));
        QCOMPARE(kept->exitStatus(), QProcess::NormalExit);
        QCOMPARE(kept->exitCode(), 0);
        QVERIFY(test_support::read_file(c.remote() + QStringLiteral("/big.svg")) == big);
    }

    // The upload sends from the folder the check judged: given a delivery
    // that holds a Microstock_Ready of its own, a refused file next to it is
    // neither judged elsewhere nor sent. No server is needed: a dry run.
    void check_and_upload_read_one_folder() {
        QTemporaryDir dir;
        // The folder given to the program is itself called Microstock_Ready and has another of
        // that name inside. The outer one holds Desainstock and the inner one Canva, so the output
        // tells which of the two was read.
        const QString root = dir.path() + QStringLiteral("/art/Microstock_Ready");
        QDir().mkpath(root + QStringLiteral("/Desainstock"));
        QDir().mkpath(root + QStringLiteral("/Microstock_Ready/Canva"));
        test_support::write_file(root + QStringLiteral("/Desainstock/a.jpg"), "not a picture\n");
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program runs with this user's environment, so the settings and state folders are
        // moved into the temporary one. Accounts and a ledger that exist on the machine then play
        // no part.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.path() + QStringLiteral("/state"));
        process.setProcessEnvironment(env);
        process.start(batch_program(),
                      {QStringLiteral("--upload"), QStringLiteral("--dry-run"), root});
        QVERIFY(process.waitForFinished(120000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        // The check read the inner folder: so does the upload, which never
        // meets the outer a.jpg it did not judge.
        QVERIFY2(!out.contains(QStringLiteral("a.jpg")), qPrintable(out));
        // Without this, an output that lists nothing at all would pass too. Canva lies only in the
        // inner folder, so its name shows what was read.
        QVERIFY2(out.contains(QStringLiteral("Canva")), qPrintable(out));
    }

    // A dry run writes nothing under Microstock_Ready, --platform included:
    // it lists the delivery as it stands and converts nothing. No server is
    // needed.
    void dry_run_with_platform_converts_nothing() {
        QTemporaryDir dir;
        const QString art = dir.path() + QStringLiteral("/art");
        const QString root = art + QStringLiteral("/Microstock_Ready");
        QDir().mkpath(root + QStringLiteral("/Desainstock"));
        test_support::write_file(art + QStringLiteral("/a.svg"), test_support::simple_svg(40, 30));
        // b.svg has no delivered file. If the run converted, b.jpg would appear in the listing,
        // while a.jpg would be there either way.
        test_support::write_file(art + QStringLiteral("/b.svg"), test_support::simple_svg(40, 30));
        // An earlier delivery of a.svg alone, from an older version of it.
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(QColor(30, 90, 160));
        QVERIFY(picture.save(root + QStringLiteral("/Desainstock/a.jpg"), "JPG"));
        // Every entry with its kind, size, time and bytes.
        const auto state = [&root] {
            QStringList entries;
            // Hidden entries and subfolders are included, so that a stray temporary or a new empty
            // folder is noticed as well as a changed picture.
            QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo info(it.next());
                // Of a file's bytes the first 32 are kept, as 64 hexadecimal digits. A change
                // further on is left to the size and the time, which stand in the same line.
                entries
                    << QStringLiteral("%1 %2 %3 %4")
                           .arg(info.filePath())
                           .arg(info.size())
                           .arg(info.lastModified().toMSecsSinceEpoch())
                           .arg(info.isFile()
                                    ? QString::fromLatin1(
                                          test_support::read_file(info.filePath()).toHex().left(64))
                                    : QStringLiteral("folder"));
            }
            // The iterator promises no order, so the lines are sorted. Otherwise two listings of
            // the same folder could differ.
            entries.sort();
            return entries;
        };
        const QStringList before = state();
        QThread::msleep(20); // a file written now would show another time

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.path() + QStringLiteral("/state"));
        process.setProcessEnvironment(env);
        process.start(batch_program(),
                      {QStringLiteral("--upload"), QStringLiteral("--dry-run"),
                       QStringLiteral("--platform"), QStringLiteral("desainstock"), art});
        QVERIFY(process.waitForFinished(120000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        // Status 3 is allowed next to 0, because it only says that the check refused something in
        // this small delivery. What counts here is that nothing was converted or written.
        QVERIFY2(process.exitCode() == 0 || process.exitCode() == 3, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("a.jpg")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("b.jpg")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("Processing:")), qPrintable(out));
        QCOMPARE(state(), before);
    }

    // Dreamstime takes the JPG for review in the login folder and the EPS, an
    // additional format, in its "additional" folder; the pair goes together.
    void dreamstime_eps_goes_to_additional() {
        require_ready();
        Case c = new_case(QStringLiteral("dreamstime"));
        const QProcessEnvironment env = dreamstime_pair(c);
        const QString delivery = c.root + QStringLiteral("/Microstock_Ready/Dreamstime");
        const Result result = run_upload(c, env);
        QVERIFY2(result.exit_code == 0, qPrintable(result.out + result.err));
        QVERIFY2(result.out.contains(QStringLiteral("Uploaded: Dreamstime/a.eps (")),
                 qPrintable(result.out));
        QCOMPARE(test_support::read_file(c.remote() + QStringLiteral("/a.jpg")),
                 test_support::read_file(delivery + QStringLiteral("/a.jpg")));
        QCOMPARE(test_support::read_file(c.remote() + QStringLiteral("/additional/a.eps")),
                 test_support::read_file(delivery + QStringLiteral("/a.eps")));
        // The EPS must be in the one folder and not in both, so its absence from the login folder
        // is looked at separately.
        QVERIFY(!QFile::exists(c.remote() + QStringLiteral("/a.eps")));
        // Hidden files are listed as well, so a temporary left in the subfolder would appear as a
        // second name.
        QCOMPARE(
            QDir(c.remote() + QStringLiteral("/additional")).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("a.eps")});
    }

    // The server goes away in the middle of a large file: the run ends with
    // status 4 naming the platform, and the rerun resumes and leaves the whole
    // file and no remote temporary.
    void interrupted_large_file_is_resumed_data() {
        QTest::addColumn<QString>("protocol");
        QTest::newRow("ftps") << QStringLiteral("ftps");
        QTest::newRow("sftp") << QStringLiteral("sftp");
    }
    void interrupted_large_file_is_resumed() {
        require_ready();
        QFETCH(QString, protocol);
        const bool sftp = protocol == QLatin1String("sftp");
        Case c = new_case(QStringLiteral("resume-") + protocol);
        write_accounts(c, sftp ? sftp_account(c, known_hosts_file(c, true))
                               : ftp_account(c, protocol, ftps_.port(), cert_));
        // 24 MiB at 4000000 bytes a second take about 6 s. The wait below ends after the first 2
        // MiB, so most of the file is still to come when the server stops.
        const QByteArray big = svg_bytes("big", 24 * 1024 * 1024);
        test_support::write_file(c.delivery + QStringLiteral("/big.svg"), big);

        QProcessEnvironment slow = environment(c);
        slow.insert(QStringLiteral("QUORVANE_TEST_MAX_SEND_SPEED"), QStringLiteral("4000000"));
        QProcess run;
        run.setProcessEnvironment(slow);
        run.start(batch_program(), {QStringLiteral("--upload"), c.root});
        QVERIFY(run.waitForStarted());
        const QString temporary = c.remote() + QStringLiteral("/.big.svg.qv-part");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(temporary).size() > 2 * 1024 * 1024, 60000);
        Server& server = sftp ? sftp_ : ftps_;
        // The port is kept from before the stop. The account file names it, and the ledger looks
        // records up by it, so a server on another port would not be recognised as the one with
        // the partial file.
        const quint16 port = server.port();
        server.stop();
        QVERIFY(run.waitForFinished(120000));
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        const QString err = QString::fromUtf8(run.readAllStandardError());
        QVERIFY2(run.exitCode() == 4, qPrintable(out + err));
        QVERIFY2(err.contains(QStringLiteral("AdobeStock")), qPrintable(err));
        const qint64 partial = QFileInfo(temporary).size();
        // Something arrived but not everything. Only then does the second half of the case test a
        // real resume.
        QVERIFY(partial > 0 && partial < big.size());
        QVERIFY(!QFile::exists(c.remote() + QStringLiteral("/big.svg")));

        // Both servers are started with the settings they had before. This serves the cases that
        // come later as much as the rerun here.
        if (sftp)
            QVERIFY(sftp_.start(QStringLiteral("/usr/sbin/sshd"),
                                {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                                 path(QStringLiteral("sshd_config"))},
                                port));
        else
            QVERIFY(ftps_.start(QStringLiteral("/usr/sbin/vsftpd"), {ftps_config_}, port));
        // The rerun takes a fresh environment without the limit, so the rest goes at full speed.
        const Result rerun = run_upload(c, environment(c));
        QVERIFY2(rerun.exit_code == 0, qPrintable(rerun.out + rerun.err));
        QVERIFY2(rerun.out.contains(QStringLiteral("resuming big.svg")), qPrintable(rerun.out));
        QCOMPARE(remote_files(c), QStringList{QStringLiteral("big.svg")});
        QVERIFY(test_support::read_file(c.remote() + QStringLiteral("/big.svg")) == big);
    }

    // A wrong password is status 4, the message naming the platform and
    // carrying the server's reply; nothing arrives.
    void wrong_password_is_status_4_data() {
        QTest::addColumn<QString>("protocol");
        QTest::newRow("ftps") << QStringLiteral("ftps");
        QTest::newRow("sftp") << QStringLiteral("sftp");
    }
    void wrong_password_is_status_4() {
        require_ready();
        QFETCH(QString, protocol);
        const bool sftp = protocol == QLatin1String("sftp");
        Case c = new_case(QStringLiteral("password-") + protocol);
        write_accounts(c, sftp ? sftp_account(c, known_hosts_file(c, true))
                               : ftp_account(c, protocol, ftps_.port(), cert_));
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"), svg_bytes("a"));
        test_support::write_file(c.delivery + QStringLiteral("/b.svg"), svg_bytes("b"));
        QProcessEnvironment env = environment(c);
        // insert() replaces the right password that environment() put there under the same name.
        // Everything else in the account is valid.
        env.insert(QStringLiteral("QUORVANE_PASSWORD_ADOBESTOCK"), QStringLiteral("wrong-one"));
        const Result result = run_upload(c, env);
        QCOMPARE(result.exit_code, 4);
        QVERIFY2(result.err.contains(QStringLiteral("AdobeStock")), qPrintable(result.err));
        // 530 is the FTP reply for a login that failed. SFTP has no such number, so that row is
        // held to the platform's name alone.
        if (!sftp)
            QVERIFY2(result.err.contains(QStringLiteral("530")), qPrintable(result.err));
        // The password that was tried must not appear either: what a user mistypes is often close
        // to the right one.
        QVERIFY(!(result.out + result.err).contains(QStringLiteral("wrong-one")));
        // Refused logins are not tried again and again.
        QVERIFY(!result.out.contains(QStringLiteral("retrying")));
        QCOMPARE(remote_files(c), QStringList());
    }

    // A certificate from a CA the client does not trust is refused, with the
    // ca_file given and with the system's bundle alone.
    void unknown_certificate_is_refused_data() {
        QTest::addColumn<bool>("other_ca");
        QTest::newRow("another CA") << true;
        QTest::newRow("system bundle") << false;
    }
    void unknown_certificate_is_refused() {
        require_ready();
        QFETCH(bool, other_ca);
        Case c = new_case(QStringLiteral("certificate"));
        // The server presents cert_, while the account is told to trust another certificate. The
        // second row takes the ca_file line out, which leaves the system's own list.
        QString account = ftp_account(c, QStringLiteral("ftps"), ftps_.port(), other_cert_);
        if (!other_ca)
            account.replace(QStringLiteral("ca_file = ") + other_cert_ + '\n', QString());
        write_accounts(c, account);
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"), svg_bytes("a"));
        const Result result = run_upload(c, environment(c));
        QCOMPARE(result.exit_code, 4);
        QVERIFY2(result.err.contains(QStringLiteral("AdobeStock")), qPrintable(result.err));
        QVERIFY2(result.err.contains(QStringLiteral("certificate")), qPrintable(result.err));
        QCOMPARE(remote_files(c), QStringList());
    }

    // A refused certificate is told with what is wrong, the certificate's
    // names, issuer and SHA-256 fingerprint, and what to do for that case.
    void certificate_refusal_says_what_is_wrong_data() {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QStringList>("expected");
        // Each row lists pieces of the message, for what is wrong and for what to do. They are
        // looked for one by one, so the order and the words between them are free.
        QTest::newRow("self-signed, not trusted")
            << QStringLiteral("self-signed")
            << QStringList{
                   QStringLiteral("is self-signed (its own, unknown issuer)"),
                   QStringLiteral("not in ca_file"), QStringLiteral("issued by CN=127.0.0.1"),
                   QStringLiteral("set ca_file in accounts.ini to the issuer's certificate")};
        QTest::newRow("expired") << QStringLiteral("expired")
                                 << QStringList{
                                        QStringLiteral("expired on 2020-01-02 00:00:00 UTC"),
                                        QStringLiteral("must be renewed"),
                                        QStringLiteral("no setting in accounts.ini helps")};
        QTest::newRow("another name")
            << QStringLiteral("name")
            << QStringList{QStringLiteral("does not hold the name localhost"),
                           QStringLiteral("the certificate is for 127.0.0.1"),
                           QStringLiteral("set host in accounts.ini to a name the certificate "
                                          "holds (127.0.0.1)")};
    }
    void certificate_refusal_says_what_is_wrong() {
        require_ready();
        QFETCH(QString, problem);
        QFETCH(QStringList, expected);
        Case c = new_case(QStringLiteral("certificate-") + problem);
        // Holds the certificate that the server will present, from which the expected fingerprint
        // is computed further down. Only the expired case puts another one here.
        QString server_cert = cert_;
        QString account;
        // Declared outside the branch because the server has to run until the upload is over. In
        // the two other cases it is not started.
        Server expired_server;
        if (problem == QLatin1String("self-signed")) {
            account = ftp_account(c, QStringLiteral("ftps"), ftps_.port(), other_cert_);
        } else if (problem == QLatin1String("expired")) {
            // Trusted through ca_file, so that its dates are what is wrong.
            server_cert = path(QStringLiteral("expired.pem"));
            const QString key = path(QStringLiteral("expired.key"));
            QVERIFY(make_expired_certificate(server_cert, key));
            // The extra lines give this vsftpd a certificate and key of its own. The shared server
            // keeps its valid one for the other cases.
            QVERIFY(start_ftp(expired_server, true, QStringLiteral("expired"), 0,
                              QStringLiteral("rsa_cert_file=%1\nrsa_private_key_file=%2\n")
                                  .arg(server_cert, key)));
            account = ftp_account(c, QStringLiteral("ftps"), expired_server.port(), server_cert);
        } else {
            account = ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_);
            // The name leads to the same machine, so the connection works. The certificate holds
            // only the address, so the name check is what fails.
            account.replace(QStringLiteral("host = 127.0.0.1"), QStringLiteral("host = localhost"));
        }
        write_accounts(c, account);
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"), svg_bytes("a"));
        const Result result = run_upload(c, environment(c));
        QCOMPARE(result.exit_code, 4);
        const QString fingerprint = sha256_fingerprint(server_cert);
        // 32 bytes with two digits each and 31 colons between them make 95 characters. An empty or
        // odd answer from openssl stops here, before it could match the message by accident.
        QCOMPARE(fingerprint.size(), 32 * 3 - 1);
        for (const QString& text :
             expected + QStringList{QStringLiteral("SHA-256 fingerprint ") + fingerprint})
            QVERIFY2(result.err.contains(text),
                     qPrintable(text + QStringLiteral(" in:\n") + result.err));
        // The advice is the one for this case alone.
        if (problem != QLatin1String("self-signed"))
            QVERIFY2(!result.err.contains(QStringLiteral("set ca_file")), qPrintable(result.err));
        QVERIFY(!(result.out + result.err).contains(password_));
        QCOMPARE(remote_files(c), QStringList());
    }

    // FTP with TLS tried: a server without TLS takes the files, and the run
    // says once that it went in plain text; FTPS required refuses it.
    void server_without_tls() {
        require_ready();
        Case c = new_case(QStringLiteral("plain"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftp"), plain_ftp_.port(), cert_));
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"), svg_bytes("a"));
        test_support::write_file(c.delivery + QStringLiteral("/b.svg"), svg_bytes("b"));
        // The account asks for TLS only if it can be had. The upload therefore succeeds, and the
        // price is the notice, given once for the two files.
        const Result tried = run_upload(c, environment(c));
        QVERIFY2(tried.exit_code == 0, qPrintable(tried.out + tried.err));
        QCOMPARE(tried.out.count(QStringLiteral("refused TLS")), 1);
        QCOMPARE(remote_files(c), (QStringList{QStringLiteral("a.svg"), QStringLiteral("b.svg")}));

        Case required = new_case(QStringLiteral("plain-required"));
        write_accounts(required,
                       ftp_account(required, QStringLiteral("ftps"), plain_ftp_.port(), cert_));
        test_support::write_file(required.delivery + QStringLiteral("/a.svg"), svg_bytes("a"));
        const Result refused = run_upload(required, environment(required));
        // The same server and the same kind of file, with only the protocol changed: where TLS is
        // required, its lack ends the run before a file is sent.
        QCOMPARE(refused.exit_code, 4);
        QVERIFY2(refused.err.contains(QStringLiteral("AdobeStock")), qPrintable(refused.err));
        QCOMPARE(remote_files(required), QStringList());
    }

    // A known_hosts whose first line for the host is of another type than
    // the server's key (ssh-keyscan prints RSA first at times): the key the
    // file also holds is the one asked for, and the file goes.
    void known_hosts_with_another_type_first() {
        require_ready();
        Case c = new_case(QStringLiteral("rsa-first"));
        const QString rsa = path(QStringLiteral("other_rsa"));
        // The key lies in a path shared by the suite and is made only when missing, since
        // ssh-keygen would stop to ask before writing over it.
        if (!QFile::exists(rsa))
            QCOMPARE(run_tool(QStringLiteral("ssh-keygen"),
                              {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("rsa"),
                               QStringLiteral("-b"), QStringLiteral("2048"), QStringLiteral("-N"),
                               QString(), QStringLiteral("-f"), rsa}),
                     0);
        const QString known_hosts = known_hosts_file(c, true);
        // The line with the server's real key is saved first, because the write below replaces the
        // file. It is put back behind the RSA line, and that order is what the case tests.
        const QByteArray ed25519_line = test_support::read_file(known_hosts);
        test_support::write_file(
            known_hosts,
            QStringLiteral("# scanned\n[127.0.0.1]:%1 %2\n")
                    .arg(sftp_.port())
                    .arg(QString::fromLatin1(test_support::read_file(rsa + QStringLiteral(".pub")))
                             .trimmed())
                    .toLatin1() +
                ed25519_line);
        const QByteArray before = test_support::read_file(known_hosts);
        write_accounts(c, sftp_account(c, known_hosts));
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"), svg_bytes("a"));
        const Result result = run_upload(c, environment(c));
        QVERIFY2(result.exit_code == 0, qPrintable(result.out + result.err));
        QCOMPARE(remote_files(c), QStringList{QStringLiteral("a.svg")});
        QCOMPARE(test_support::read_file(known_hosts), before); // read, never written
    }

    // An unknown SFTP host key is refused with its fingerprint and what to do;
    // so is a changed one.
    void unknown_host_key_is_refused_data() {
        QTest::addColumn<bool>("changed");
        QTest::newRow("unknown") << false;
        QTest::newRow("changed") << true;
    }
    void unknown_host_key_is_refused() {
        require_ready();
        QFETCH(bool, changed);
        Case c = new_case(QStringLiteral("hostkey"));
        // Without the server's key, this file is what a user has before the first connection. The
        // second row then adds an entry for the same host and port.
        const QString known_hosts = known_hosts_file(c, false);
        if (changed) {
            // The foreign key has the type of the server's own. A key of another type would count
            // as one not yet known, while this one stands in open conflict with it.
            const QString other = path(QStringLiteral("other_ed25519"));
            if (!QFile::exists(other))
                QCOMPARE(
                    run_tool(QStringLiteral("ssh-keygen"),
                             {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                              QStringLiteral("-N"), QString(), QStringLiteral("-f"), other}),
                    0);
            test_support::write_file(
                known_hosts, QStringLiteral("[127.0.0.1]:%1 %2\n")
                                 .arg(sftp_.port())
                                 .arg(QString::fromLatin1(
                                          test_support::read_file(other + QStringLiteral(".pub")))
                                          .trimmed())
                                 .toLatin1());
        }
        write_accounts(c, sftp_account(c, known_hosts));
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"), svg_bytes("a"));
        const Result result = run_upload(c, environment(c));
        QCOMPARE(result.exit_code, 4);
        QVERIFY2(result.err.contains(QStringLiteral("AdobeStock")), qPrintable(result.err));
        QVERIFY2(result.err.contains(QStringLiteral("SHA256:")), qPrintable(result.err));
        // The advice is compared as a whole command with the port in it, so that a user can copy
        // it. Without the port, the scan would ask whatever listens on 22.
        const QString advice =
            QStringLiteral("ssh-keyscan -t ed25519 -p %1 127.0.0.1 >> ").arg(sftp_.port());
        QVERIFY2(result.err.contains(advice), qPrintable(result.err));
        // A changed key needs one more step than an unknown one: the old line has to go first. The
        // command for it names the file in use, which need not be the default one.
        if (changed)
            QVERIFY2(result.err.contains(QStringLiteral("changed")) &&
                         result.err.contains(
                             QStringLiteral("remove the old one (ssh-keygen -R '[127.0.0.1]:%1' "
                                            "-f %2), then add the key: ")
                                 .arg(sftp_.port())
                                 .arg(known_hosts)),
                     qPrintable(result.err));
        QVERIFY(!result.out.contains(QStringLiteral("retrying")));
        // The fingerprint is the host key's own, as ssh-keygen -l gives it.
        QByteArray fingerprint;
        // The tool prints the key's length, the fingerprint and then a comment, separated by
        // spaces. Field 1, counted from 0, is the fingerprint.
        run_tool(
            QStringLiteral("ssh-keygen"),
            {QStringLiteral("-l"), QStringLiteral("-f"), path(QStringLiteral("host_ed25519.pub"))},
            {}, &fingerprint);
        QVERIFY2(result.err.contains(QString::fromLatin1(fingerprint.split(' ').value(1))),
                 qPrintable(result.err + QString::fromLatin1(fingerprint)));
        QCOMPARE(remote_files(c), QStringList());
        // Following the advice as given uploads.
        if (changed)
            QCOMPARE(
                run_tool(QStringLiteral("ssh-keygen"),
                         {QStringLiteral("-R"), QStringLiteral("[127.0.0.1]:%1").arg(sftp_.port()),
                          QStringLiteral("-f"), known_hosts}),
                0);
        QByteArray scanned;
        QCOMPARE(run_tool(QStringLiteral("ssh-keyscan"),
                          {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-p"),
                           QString::number(sftp_.port()), QStringLiteral("127.0.0.1")},
                          {}, &scanned),
                 0);
        // Appending is what the >> in the advice does, so other lines in the file stay. The file
        // is closed before the run, since until then the new key may sit in a buffer where the
        // program cannot see it.
        QFile file(known_hosts);
        QVERIFY(file.open(QIODevice::Append));
        file.write(scanned);
        file.close();
        const Result followed = run_upload(c, environment(c));
        QVERIFY2(followed.exit_code == 0, qPrintable(followed.out + followed.err));
        QCOMPARE(remote_files(c), QStringList{QStringLiteral("a.svg")});
    }

    // accounts.ini with a password line that its group may read is refused
    // as a whole; mode 600 takes the same file, password and all.
    void group_readable_accounts_file_with_password() {
        require_ready();
        Case c = new_case(QStringLiteral("accounts"));
        // The line is added at the end of the text and so belongs to the account's section, which
        // is the last one open there.
        const QString account = ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_) +
                                QStringLiteral("password = ") + password_ + '\n';
        write_accounts(c, account, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        test_support::write_file(c.delivery + QStringLiteral("/a.svg"), svg_bytes("a"));
        // The second argument leaves the password out of the environment. The file is then the
        // only source, so a success further down can come from nowhere else.
        const Result refused = run_upload(c, environment(c, false));
        QCOMPARE(refused.exit_code, 4);
        QVERIFY2(refused.err.contains(QStringLiteral("chmod 600")), qPrintable(refused.err));
        QVERIFY(!(refused.out + refused.err).contains(password_));
        QCOMPARE(remote_files(c), QStringList());

        // Written again without the third argument, the file gets the mode that write_accounts()
        // uses by default. The content is the same, so the permissions alone decide.
        write_accounts(c, account);
        const Result taken = run_upload(c, environment(c, false));
        QVERIFY2(taken.exit_code == 0, qPrintable(taken.out + taken.err));
        QCOMPARE(remote_files(c), QStringList{QStringLiteral("a.svg")});
        QVERIFY(!(taken.out + taken.err).contains(password_));
        // No password in the ledger either.
        QDirIterator it(c.state_home, QDir::Files, QDirIterator::Subdirectories);
        // The whole state folder is searched and not just the database, so files that the database
        // keeps beside itself are covered as well.
        while (it.hasNext())
            QVERIFY(!test_support::read_file(it.next()).contains(password_.toLatin1()));
    }

    // A file the check refuses stays; the others go; status 3.
    void refused_file_is_not_sent() {
        require_ready();
        Case c = new_case(QStringLiteral("refused"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_));
        test_support::write_file(c.delivery + QStringLiteral("/good.svg"), svg_bytes("good"));
        test_support::write_file(c.delivery + QStringLiteral("/raster.svg"), svg_with_raster());
        const Result result = run_upload(c, environment(c));
        // Status 3 and not 4: the upload did what it could, and the file that stayed was held back
        // by the check and not by the server.
        QVERIFY2(result.exit_code == 3, qPrintable(result.out + result.err));
        QVERIFY2(result.out.contains(QStringLiteral("skipped raster.svg: the check refuses it")),
                 qPrintable(result.out));
        QCOMPARE(remote_files(c), QStringList{QStringLiteral("good.svg")});
    }

    // --dry-run lists what would go and what would stay, with why, and
    // connects nowhere (no password needed).
    void dry_run_lists_and_sends_nothing() {
        require_ready();
        Case c = new_case(QStringLiteral("dry"));
        write_accounts(c, ftp_account(c, QStringLiteral("ftps"), ftps_.port(), cert_));
        test_support::write_file(c.delivery + QStringLiteral("/good.svg"), svg_bytes("good"));
        test_support::write_file(c.delivery + QStringLiteral("/raster.svg"), svg_with_raster());
        // The three files stand for the three answers a dry run gives: one to send, one that the
        // check refuses, and one that is no artwork at all.
        test_support::write_file(c.delivery + QStringLiteral("/notes.txt"), "not art\n");
        // With no password at hand a login would fail and change the status. That 3 comes out, for
        // the refused picture, fits a run that asked for none.
        const Result result = run_upload(c, environment(c, false), {QStringLiteral("--dry-run")});
        QVERIFY2(result.exit_code == 3, qPrintable(result.out + result.err));
        QVERIFY2(result.out.contains(QStringLiteral("would send good.svg (")),
                 qPrintable(result.out));
        QVERIFY2(result.out.contains(QStringLiteral("would skip raster.svg: the check refuses it")),
                 qPrintable(result.out));
        QVERIFY2(result.out.contains(QStringLiteral("would skip notes.txt: not a file AdobeStock "
                                                    "takes")),
                 qPrintable(result.out));
        // Neither the folder on the server nor the ledger exists afterwards. A dry run leaves no
        // trace that a later real run could take for an upload.
        QVERIFY(!QDir(c.remote()).exists());
        QVERIFY(!QFile::exists(c.state_home + QStringLiteral("/quorvane/uploads.sqlite")));
    }

    // A platform that publishes no upload server is pointed to the browser.
    void browser_only_platform() {
        require_ready();
        Case c = new_case(QStringLiteral("browser"));
        // The folder stays empty: it is enough for the platform to be looked at. The pointer to
        // its site therefore does not depend on there being files.
        QDir().mkpath(c.root + QStringLiteral("/Microstock_Ready/Vectorstock"));
        const Result result = run_upload(c, environment(c), {QStringLiteral("--dry-run")});
        QVERIFY2(result.out.contains(QStringLiteral("Vectorstock: no published upload server; "
                                                    "Vectorstock takes uploads in the browser at "
                                                    "https://www.vectorstock.com/")),
                 qPrintable(result.out));
    }
};

// A suite that could not run a single case for want of root reports ctest's
// skip (the test's SKIP_RETURN_CODE), not a pass.
int main(int argc, char** argv) {
    // The application object has to exist before the cases run, because QProcess and the waits
    // that turn the event loop rely on it.
    QCoreApplication app(argc, argv);
    TestUpload test;
    const int status = QTest::qExec(&test, argc, argv);
    // qExec() returns the number of failed checks, and skipped cases do not count among them. A
    // failure is therefore passed on even without root, while 0 without root becomes 77. The cases
    // that need no server may have passed in such a run, and it is still reported as skipped.
    return status == 0 && ::geteuid() != 0 ? 77 : status;
}
#include "tst_upload.moc"
