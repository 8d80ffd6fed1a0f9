/*
 * Starts real local servers for the test suites and runs the batch program against them as a
 * separate process. start_servers must come first: it creates the user, certificates and server
 * processes and sets ready_ only when all of that worked. Each case then calls new_case, writes
 * its accounts file, builds an environment and calls run_upload, after which remote_files reads
 * the result straight from the disk under the test user's home. Server owns one process and ends
 * it with its descendants. The password, certificates and host key are shared state that the
 * account and environment helpers read, so those only make sense once the servers are up.
 */
#pragma once

// Real upload servers on 127.0.0.1 for the upload suites: vsftpd with
// explicit TLS (and one without TLS) and OpenSSH's sshd with its SFTP
// subsystem, each on a free port, logged into as a dedicated local user that
// the fixture creates once (it needs root), with certificates and a host key
// of the run's own; and a case's own folders, accounts and remote folder.

#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace upload_test {

inline constexpr const char* test_user = "quorvane-upload-test";
inline constexpr const char* test_home = "/var/lib/quorvane-upload-test";
// Names both the file written under /etc/pam.d and the service in vsftpd's configuration; the two
// must agree for a login to work.
inline constexpr const char* pam_service = "quorvane-upload-test";

// Found relative to the running test's own folder, so the tests and the batch program must keep
// their places in the build tree.
inline QString batch_program() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../batch/quorvane-batch"));
}

// Runs a program to its end; its exit code, or -1.
inline int run_tool(const QString& program, const QStringList& arguments,
                    const QByteArray& input = {}, QByteArray* output = nullptr) {
    QProcess process;
    // Error text is merged into the output, so callers can quote one text as the reason of a
    // failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    if (!input.isEmpty())
        process.write(input);
    // Gives the program the end of its input once the written bytes are sent. One that reads to
    // the end, as chpasswd does, would otherwise wait until the time limit.
    process.closeWriteChannel();
    // A program that runs for more than a minute is killed and waited for, so no process stays
    // behind; output is then left unset.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Binds to port 0, which lets the kernel choose, and reads the choice back. The socket is closed
// before the return so that a server can bind the port. 0 means that no port was found.
inline quint16 free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Connects and closes at once, which shows that something is listening; no protocol is spoken.
inline bool port_accepts(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// The process ids whose parent is pid, and theirs, from /proc.
inline QList<qint64> descendants_of(qint64 pid) {
    QList<qint64> found;
    QList<qint64> parents{pid};
    while (!parents.isEmpty()) {
        const qint64 parent = parents.takeFirst();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const qint64 child = entry.toLongLong(&numeric);
            if (!numeric)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            // A process can end between the listing and this read; it is then passed over.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            // The program's name stands in parentheses and may itself hold spaces or a closing
            // one, so the split starts after the last. From "42 (a) b) S 7 1" the fields are S, 7
            // and 1, and fields[1] is the parent, 7.
            const qsizetype close = text.lastIndexOf(')');
            const QList<QByteArray> fields = text.mid(close + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == parent) {
                found.append(child);
                parents.append(child);
            }
        }
    }
    return found;
}

// A server this test started: it and every session process it forked are
// ended by their ids.
class Server {
  public:
    // A server is ended when its object goes, also when a test returns early from a failed check.
    ~Server() { stop(); }

    bool start(const QString& program, const QStringList& arguments, quint16 port) {
        port_ = port;
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // Must come before the start, because the modifier runs in the child process before the
        // program is loaded.
        end_with_the_test();
        process_.start(program, arguments);
        if (!process_.waitForStarted(10000))
            return false;
        // Tries up to 200 times with 50 ms between, about ten seconds in all. A server that has
        // already ended stops the loop at once, and its own output goes into the warning.
        for (int i = 0; i < 200; ++i) {
            if (port_accepts(port))
                return true;
            if (process_.state() != QProcess::Running)
                break;
            QThread::msleep(50);
        }
        qWarning("%s did not listen: %s", qPrintable(program), process_.readAll().constData());
        return false;
    }

    // A helper that listens on no port (a session bus, a keyring): started
    // with its environment and its standard input, and ended as a server is.
    bool start_process(const QString& program, const QStringList& arguments,
                       const QProcessEnvironment& environment, const QByteArray& input = {}) {
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        end_with_the_test();
        process_.start(program, arguments);
        if (!process_.waitForStarted(10000))
            return false;
        if (!input.isEmpty())
            process_.write(input);
        // What was written is sent first and the channel closed after it, so the helper reads its
        // whole input and then the end.
        process_.closeWriteChannel();
        return true;
    }

    // Does nothing when no process is running, so an explicit call and the destructor's can follow
    // each other.
    void stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        const qint64 pid = process_.processId();
        // Collected before the kill: once the parent is dead its children get another parent, and
        // their origin could no longer be read from /proc.
        const QList<qint64> children = descendants_of(pid);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        for (qint64 child : children)
            ::kill(static_cast<pid_t>(child), SIGKILL);
        // Waits until the process has been reaped, so that its port is released and QProcess does
        // not find it running when destroyed.
        process_.waitForFinished(10000);
    }

    quint16 port() const { return port_; }

  private:
    // A test that aborts (a timeout) runs no destructor: the server dies
    // with it all the same, rather than keep its port and the suite's lock
    // that it inherited.
    void end_with_the_test() {
        // The kernel sends the signal when the thread that started the server ends, so servers
        // have to be started from a thread that lives as long as the test.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }

    QProcess process_;
    quint16 port_ = 0;
};

// What the suites share: the servers, the user's password, the certificates
// and host key, and each case's folders.
class UploadServerFixture {
  protected:
    // Declared before the servers and so destroyed after them: their configuration, keys and
    // certificates stay on disk until the processes have ended.
    QTemporaryDir scratch_;
    QString password_;
    QString cert_;       // the FTP server's certificate (its own CA)
    QString other_cert_; // a CA the server's certificate was not made by
    QString host_key_pub_;
    Server ftps_;
    Server plain_ftp_;
    Server sftp_;
    // Set by start_ftp only for a TLS server without extra settings, so starting a special one
    // does not overwrite it.
    QString ftps_config_;
    // Counts up with each new_case, so two cases of the same name still get separate local
    // folders.
    int case_number_ = 0;
    bool ready_ = false;
    // Doubles as the message of the failed check when ensure_user returns false.
    QString skip_reason_;

    QString path(const QString& name) const { return scratch_.path() + QLatin1Char('/') + name; }

    // Asks for the user, tries to create it and, if that fails, asks again, because another
    // process may have created it in between. Only when the second question fails too is it an
    // error. The user stays on the machine for later runs, while its password is set anew each
    // time.
    bool ensure_user() {
        QByteArray output;
        if (run_tool(QStringLiteral("/usr/bin/id"), {QString::fromLatin1(test_user)}) != 0 &&
            run_tool(QStringLiteral("/usr/sbin/useradd"),
                     {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                      QStringLiteral("--home-dir"), QString::fromLatin1(test_home),
                      QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                      QString::fromLatin1(test_user)},
                     {}, &output) != 0 &&
            run_tool(QStringLiteral("/usr/bin/id"), {QString::fromLatin1(test_user)}) != 0) {
            skip_reason_ = QStringLiteral("useradd failed: ") + QString::fromUtf8(output);
            return false;
        }
        // useradd was told not to create the home folder, so it is made here and then handed to
        // the user. The colon after the name in chown also sets the user's login group.
        QDir().mkpath(QString::fromLatin1(test_home));
        run_tool(QStringLiteral("/bin/chown"),
                 {QStringLiteral("%1:").arg(QString::fromLatin1(test_user)),
                  QString::fromLatin1(test_home)});
        ::chmod(test_home, 0755);
        // A password of this run's own, through standard input only.
        password_ = QStringLiteral("Qv-%1-%2")
                        .arg(QRandomGenerator::system()->generate(), 0, 16)
                        .arg(QRandomGenerator::system()->generate(), 0, 16);
        // chpasswd takes lines of the form name:password. The password holds only letters, hex
        // digits and dashes, so it cannot break that form.
        if (run_tool(QStringLiteral("/usr/sbin/chpasswd"), {},
                     QByteArray(test_user) + ':' + password_.toLatin1() + '\n', &output) != 0) {
            skip_reason_ = QStringLiteral("chpasswd failed: ") + QString::fromUtf8(output);
            return false;
        }
        // vsftpd logs in through PAM; Debian's own service asks for a login
        // shell, which this user has none of.
        const QByteArray pam = "auth required pam_unix.so\naccount required pam_unix.so\n"
                               "session required pam_permit.so\n";
        const QString pam_path = QStringLiteral("/etc/pam.d/") + QString::fromLatin1(pam_service);
        // Written only when it differs, so repeated runs leave the system file alone.
        if (test_support::read_file(pam_path) != pam)
            test_support::write_file(pam_path, pam);
        return true;
    }

    // Makes two self-signed certificates with the same subject and address. Each is its own CA, so
    // cert_ can be given as the ca_file that matches the server, while other_cert_ differs only in
    // the key behind it. A refusal with other_cert_ therefore comes from the trust check and not
    // from a wrong host name.
    bool make_certificates() {
        cert_ = path(QStringLiteral("server.pem"));
        other_cert_ = path(QStringLiteral("other.pem"));
        for (const auto& [cert, key] :
             {std::pair{cert_, path(QStringLiteral("server.key"))},
              std::pair{other_cert_, path(QStringLiteral("other.key"))}}) {
            if (run_tool(QStringLiteral("openssl"),
                         {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                          QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                          QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                          QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                          QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                          QStringLiteral("subjectAltName=IP:127.0.0.1")}) != 0)
                return false;
        }
        return true;
    }

    // Port 0 means any free port; a caller that needs a certain one passes it. The extra text is
    // appended to the configuration, so it must consist of complete lines.
    bool start_ftp(Server& server, bool tls, const QString& name, quint16 port = 0,
                   const QString& extra = {}) {
        if (port == 0)
            port = free_port();
        const QString empty = path(QStringLiteral("vsftpd-empty"));
        QDir().mkpath(empty);
        // background=NO keeps the server as the direct child of this test, which stopping it by
        // process id depends on. With TLS on, the two force settings stay off: the server would
        // also accept an unencrypted login, so protection is up to the client.
        QString config = QStringLiteral("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                                        "listen_port=%1\nbackground=NO\nanonymous_enable=NO\n"
                                        "local_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
                                        "pasv_enable=YES\npasv_address=127.0.0.1\n"
                                        "secure_chroot_dir=%2\nseccomp_sandbox=NO\n"
                                        "pam_service_name=%3\nxferlog_enable=NO\n"
                                        "userlist_enable=NO\nuse_localtime=NO\n")
                             .arg(port)
                             .arg(empty, QString::fromLatin1(pam_service));
        // require_ssl_reuse stays at its default (YES), as on most vsftpd servers.
        if (tls)
            config += QStringLiteral("ssl_enable=YES\nrsa_cert_file=%1\nrsa_private_key_file=%2\n"
                                     "force_local_logins_ssl=NO\nforce_local_data_ssl=NO\n")
                          .arg(cert_, path(QStringLiteral("server.key")));
        else
            config += QStringLiteral("ssl_enable=NO\n");
        config += extra;
        const QString config_path = path(name + QStringLiteral(".conf"));
        test_support::write_file(config_path, config.toUtf8());
        ::chmod(QFile::encodeName(config_path).constData(), 0600);
        if (tls && extra.isEmpty())
            ftps_config_ = config_path;
        return server.start(QStringLiteral("/usr/sbin/vsftpd"), {config_path}, port);
    }

    bool start_sftp() {
        const QString key = path(QStringLiteral("host_ed25519"));
        // An existing key is kept, so a server started again within the run has the same identity
        // and known_hosts files written earlier still match its key.
        if (!QFile::exists(key) &&
            run_tool(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                      QStringLiteral("-N"), QString(), QStringLiteral("-f"), key}) != 0)
            return false;
        host_key_pub_ =
            QString::fromLatin1(test_support::read_file(key + QStringLiteral(".pub"))).trimmed();
        // sshd's privilege separation needs this folder.
        QDir().mkpath(QStringLiteral("/run/sshd"));
        const quint16 port = free_port();
        // Password login for the one test user is the only way in. The internal SFTP subsystem
        // runs inside sshd itself, so the user's nologin shell does not stand in the way.
        const QString config =
            QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\n"
                           "PidFile %3\nUsePAM no\nPasswordAuthentication yes\n"
                           "KbdInteractiveAuthentication no\nPubkeyAuthentication no\n"
                           "PermitRootLogin no\nAllowUsers %4\n"
                           "Subsystem sftp internal-sftp\nStrictModes no\n"
                           "AuthorizedKeysFile none\nLogLevel ERROR\n")
                .arg(port)
                .arg(key, path(QStringLiteral("sshd.pid")), QString::fromLatin1(test_user));
        const QString config_path = path(QStringLiteral("sshd_config"));
        test_support::write_file(config_path, config.toUtf8());
        // -D keeps sshd in the foreground as this test's child, and -e sends its log to the
        // standard error, which ends up in the warning of a failed start. sshd wants to be called
        // by its full path.
        return sftp_.start(
            QStringLiteral("/usr/sbin/sshd"),
            {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config_path}, port);
    }

    // The servers of a suite, from its initTestCase: FTPS and SFTP, and FTP
    // without TLS when asked. A machine that cannot run them (not root, a
    // server missing) leaves the suite's cases skipped with the reason.
    void start_servers(bool with_plain_ftp) {
        // A missing batch program is a failure, not a reason to skip: it is part of the build and
        // not of the machine.
        QVERIFY2(QFileInfo(batch_program()).isExecutable(), qPrintable(batch_program()));
        QVERIFY(scratch_.isValid());
        if (::geteuid() != 0) {
            skip_reason_ = QStringLiteral("the upload tests need root, to create the local user "
                                          "the test servers log in as (CI runs as root)");
            return;
        }
        // These checks return without failing, so ready_ stays false and each case is skipped with
        // the reason. From ensure_user on, a problem counts as a failure.
        for (const char* program : {"/usr/sbin/vsftpd", "/usr/sbin/sshd", "/usr/bin/openssl"}) {
            if (!QFileInfo(QString::fromLatin1(program)).isExecutable()) {
                skip_reason_ = QStringLiteral("%1 is missing: scripts/setup.sh installs it")
                                   .arg(QString::fromLatin1(program));
                return;
            }
        }
        QVERIFY2(ensure_user(), qPrintable(skip_reason_));
        QVERIFY(make_certificates());
        QVERIFY(start_ftp(ftps_, true, QStringLiteral("ftps")));
        if (with_plain_ftp)
            QVERIFY(start_ftp(plain_ftp_, false, QStringLiteral("plain")));
        QVERIFY(start_sftp());
        // Set last, so a check that fails above and leaves the function early also leaves the
        // cases marked as not ready.
        ready_ = true;
    }

    // From cleanupTestCase: the servers end, and the run's remote folders go.
    void stop_servers() {
        // The servers end first, so that no open session can still write into the folder being
        // removed.
        ftps_.stop();
        plain_ftp_.stop();
        sftp_.stop();
        // One folder named after the process id holds the remote folders of all cases, so this
        // removes only what the run made and keeps the home folder.
        QDir(QStringLiteral("%1/t%2")
                 .arg(QString::fromLatin1(test_home))
                 .arg(QCoreApplication::applicationPid()))
            .removeRecursively();
    }

    // A case's own folders: the delivery, the configuration and state, and
    // the remote folder under the test user's home.
    struct Case {
        QString root;        // the converted folder
        QString delivery;    // its Microstock_Ready/AdobeStock
        QString config_home; // XDG_CONFIG_HOME
        QString state_home;  // XDG_STATE_HOME
        // Relative to the user's home, as the account's remote_dir names it; remote() gives the
        // same folder as an absolute path on this disk.
        QString remote_folder;
        QString remote() const { return QString::fromLatin1(test_home) + '/' + remote_folder; }
    };

    // With process id 4321, a first case named resume gets case-1-resume in the scratch folder and
    // t4321/resume under the user's home. The remote name lacks the case number, so names should
    // differ between cases whose uploads must stay apart.
    Case new_case(const QString& name) {
        Case c;
        const QString base = path(QStringLiteral("case-%1-%2").arg(++case_number_).arg(name));
        c.root = base + QStringLiteral("/art");
        c.delivery = c.root + QStringLiteral("/Microstock_Ready/AdobeStock");
        c.config_home = base + QStringLiteral("/config");
        c.state_home = base + QStringLiteral("/state");
        c.remote_folder =
            QStringLiteral("t%1/%2").arg(QCoreApplication::applicationPid()).arg(name);
        QDir().mkpath(c.delivery);
        QDir().mkpath(c.config_home + QStringLiteral("/quorvane"));
        QDir().mkpath(c.state_home);
        // The local folders are created but the remote one is removed, along with anything an
        // earlier use of the name left there: the case starts with no remote folder at all.
        QDir(c.remote()).removeRecursively();
        return c;
    }

    // The file is readable by its owner only unless the caller passes other permissions, which
    // lets a case try a more open file. new_case must have made the folder.
    void write_accounts(const Case& c, const QString& body,
                        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
        const QString file = c.config_home + QStringLiteral("/quorvane/accounts.ini");
        test_support::write_file(file, body.toUtf8());
        QFile::setPermissions(file, permissions);
    }

    // The values that come from the caller go into the last arg() call together, so a percent sign
    // in one of them is not taken for a place to fill.
    QString ftp_account(const Case& c, const QString& protocol, quint16 port,
                        const QString& ca_file) const {
        return QStringLiteral("[adobestock]\nuser = %1\nhost = 127.0.0.1\nport = %2\n"
                              "protocol = %3\nca_file = %4\nremote_dir = %5\n")
            .arg(QString::fromLatin1(test_user))
            .arg(port)
            .arg(protocol, ca_file, c.remote_folder);
    }

    // Takes the port from the running server, so start_sftp has to come first.
    QString sftp_account(const Case& c, const QString& known_hosts) const {
        return QStringLiteral("[adobestock]\nuser = %1\nhost = 127.0.0.1\nport = %2\n"
                              "protocol = sftp\nknown_hosts = %3\nremote_dir = %4\n")
            .arg(QString::fromLatin1(test_user))
            .arg(sftp_.port())
            .arg(known_hosts, c.remote_folder);
    }

    // Without the key the file exists but is empty, which stands for a host not seen before. With
    // it, the host is written in brackets with its port, as OpenSSH notes a port other than 22.
    QString known_hosts_file(const Case& c, bool with_key) const {
        const QString file = c.config_home + QStringLiteral("/known_hosts");
        QByteArray line;
        if (with_key)
            line = QStringLiteral("[127.0.0.1]:%1 %2\n")
                       .arg(sftp_.port())
                       .arg(host_key_pub_)
                       .toLatin1();
        test_support::write_file(file, line);
        return file;
    }

    QProcessEnvironment environment(const Case& c, bool with_password = true) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), c.config_home);
        environment.insert(QStringLiteral("XDG_STATE_HOME"), c.state_home);
        // No Secret Service here: no session bus to find.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        // A client without a bus address may look for a socket in this folder, so it is pointed at
        // the case's own state folder.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), c.state_home);
        // Taken out so that a value from the caller's shell cannot slow the uploads; a case that
        // wants a limit inserts it afterwards.
        environment.remove(QStringLiteral("QUORVANE_TEST_MAX_SEND_SPEED"));
        // The variable is removed in the other case, so that a password set outside cannot let a
        // test without one succeed.
        if (with_password)
            environment.insert(QStringLiteral("QUORVANE_PASSWORD_ADOBESTOCK"), password_);
        else
            environment.remove(QStringLiteral("QUORVANE_PASSWORD_ADOBESTOCK"));
        return environment;
    }

    struct Result {
        // Stays -1 when the program ran out of time or crashed, which sets both apart from an
        // ordinary exit code.
        int exit_code = -1;
        QString out;
        QString err;
    };

    Result run_upload(const Case& c, const QProcessEnvironment& env,
                      const QStringList& extra = {}) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(batch_program(),
                      QStringList{QStringLiteral("--upload")} + extra + QStringList{c.root});
        Result result;
        // After four minutes the program is killed and the result returned as it is, with both
        // texts empty.
        if (!process.waitForFinished(240000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // Every file under the case's remote folder, relative to it.
    QStringList remote_files(const Case& c) const {
        QStringList files;
        // Reads the disk directly instead of asking a server. Hidden files are included, so a
        // partial upload under a dotted name would be seen.
        QDirIterator it(c.remote(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(c.remote()).relativeFilePath(it.next());
        // The iterator promises no order; sorting makes the list comparable with a fixed one.
        files.sort();
        return files;
    }

    // The label goes into the title unescaped, so it must not hold markup characters. The test
    // drawing has to contain a rect and a closing svg tag, the two places where text is inserted.
    static QByteArray svg_bytes(const QString& label, int padding = 0) {
        QByteArray svg = test_support::simple_svg(400, 300);
        svg.insert(svg.indexOf("<rect"), "<title>" + label.toUtf8() + "</title>");
        if (padding > 0) {
            QByteArray filler;
            filler.reserve(padding);
            // Each step adds up to 13 base-36 digits, so the filler can end up to 12 bytes over
            // padding. Digits and letters alone cannot end the comment early, and being random
            // they differ from call to call.
            while (filler.size() < padding)
                filler += QByteArray::number(QRandomGenerator::global()->generate64(), 36);
            svg.insert(svg.indexOf("</svg>"), "<!-- " + filler + " -->");
        }
        return svg;
    }

    // QSKIP returns from this helper alone. Called from a suite's init(), it makes QTest leave out
    // the case; called within a case, the lines after the call would still run.
    void require_ready() {
        if (!ready_)
            QSKIP(qPrintable(skip_reason_));
    }
};

} // namespace upload_test
