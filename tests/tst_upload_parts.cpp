// The upload step's parts as a library: the platforms' table, the names that
// may go to a server, the plan (pairs together or not at all), accounts.ini
// and its permission rule, the ledger, and the Secret Service without a bus.

#include "base/failure.h"
#include "base/file_io.h"
#include "base/file_kind.h"
#include "base/native_path.h"
#include "base/unique_fd.h"
#include "conversion/platform_catalogue.h"
#include "test_support.h"
#include "upload/account_saving.h"
#include "upload/accounts.h"
#include "upload/ledger.h"
#include "upload/transport.h"
#include "upload/upload_plan.h"
#include "upload/upload_table.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace quorvane;

namespace {

// Builds a finding with the refuse verdict. The platform is written here as the report spells it,
// "Dreamstime", while plan_platform is called with the key "dreamstime".
PreflightFinding refusal(const QString& platform, const QString& file) {
    PreflightFinding finding;
    finding.platform = platform;
    finding.file = file;
    finding.rule_id = QStringLiteral("test.rule");
    finding.rule = QStringLiteral("a test rule");
    finding.verdict = Verdict::refuse;
    return finding;
}

// Returns a pointer into the caller's list, so the plan must be a named list that outlives the
// result; a temporary would leave it dangling. Null means the name was not planned at all, which
// is a different outcome from being planned with an action that keeps it back, and the tests check
// for both.
const PlannedFile* find(const QList<PlannedFile>& plan, const QString& name) {
    for (const PlannedFile& file : plan) {
        if (file.name == name)
            return &file;
    }
    return nullptr;
}

// What the check hands the upload for a folder whose files it judged as
// they are now, with the given findings.
PreflightReport judged(const QString& folder, const QString& platform,
                       const QList<PreflightFinding>& findings = {}) {
    // The report is a snapshot: hashes and sizes come from the bytes on disk during this call. A
    // test that wants a file to count as changed or late must write it after calling this.
    PreflightReport report;
    report.findings = findings;
    for (const FolderEntry& entry : list_folder(folder)) {
        JudgedFile file;
        file.platform = platform;
        file.file = entry.name;
        file.kind = file_kind_of(entry.name);
        file.regular = entry.type == FolderEntry::Type::file;
        // One call gives both values, the hash as its result and the size through the pointer.
        // Entries that are not regular files are still listed, but are not read, and keep the
        // default size and hash.
        if (file.regular)
            file.sha256 = file_sha256(join_path(folder, entry.name), &file.size);
        report.files.append(file);
    }
    return report;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, in one process. They share no
// fields, and each one that needs files makes its own temporary folder, but the environment
// variables set by the password tests are common to the whole process.
class TestUploadParts : public QObject {
    Q_OBJECT

  private slots:
    // Saving one account replaces its settings and keeps every other line:
    // other sections, the artist's comments and blank lines, inside the
    // section too, and the comment that heads the next section.
    void account_saved_keeps_the_rest_of_the_file() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("quorvane/accounts.ini"));
        QDir().mkpath(dir.filePath(QStringLiteral("quorvane")));
        // The section to be replaced holds two settings, a comment and a blank line, and is
        // followed by a comment that belongs to the next section. That gives the save something to
        // keep both inside and after the part it rewrites.
        test_support::write_file(path, "; mine\n[adobestock]\nuser = old\nport = 21\n"
                                       "# the contributor id\n\n# Shutterstock's below\n"
                                       "[shutterstock]\nuser = someone\n");
        // No port is set on this account. The old "port = 21" must therefore vanish from the file:
        // a save replaces the section's settings as a whole and does not merge them with the old
        // ones.
        Account account;
        account.platform_key = QStringLiteral("adobestock");
        account.user = QStringLiteral("new");
        save_account(path, account, false);
        // The comparison is byte for byte, so a moved comment or a lost blank line fails as surely
        // as a wrong user.
        QCOMPARE(test_support::read_file(path),
                 QByteArray("; mine\n[adobestock]\nuser = new\n# the contributor id\n\n"
                            "# Shutterstock's below\n[shutterstock]\nuser = someone\n"));
        // Reading the file back shows that it still parses and that its permissions pass the
        // reader's rule, since a file that others may write comes back with an error.
        const AccountsFile file = read_accounts(path);
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        QCOMPARE(file.find(QStringLiteral("adobestock"))->user, QStringLiteral("new"));
    }

    void table_has_every_platform_with_its_source() {
        for (const PlatformEntry& entry : platform_catalogue()) {
            const UploadServer* server = upload_server(QString::fromLatin1(entry.platform_key));
            // A failed QVERIFY2 returns from the slot, so the lines below can follow the pointer.
            // The key is printed to show which catalogue entry has no row in the upload table.
            QVERIFY2(server, entry.platform_key);
            // Dereferencing the C string looks at its first character, so an empty title fails
            // here.
            QVERIFY(*server->source_title);
            // The same day is expected for the whole table. Reading one platform's source again on
            // another day means changing this check as well as the row.
            QCOMPARE(QString::fromLatin1(server->read_on), QStringLiteral("2026-12-16"));
            // No host without a protocol, and none made up for a platform
            // that publishes no server.
            if (server->protocol == UploadProtocol::none)
                QVERIFY2(!*server->host, entry.platform_key);
            // A host is optional even where a protocol is known. Once there is one, it needs a
            // source address to back it and a usable port.
            if (*server->host) {
                QVERIFY(*server->source_url);
                QVERIFY(server->port > 0);
            }
        }
        QCOMPARE(QString::fromLatin1(upload_server(QStringLiteral("shutterstock"))->host),
                 QStringLiteral("ftps.shutterstock.com"));
        QCOMPARE(upload_server(QStringLiteral("shutterstock"))->protocol, UploadProtocol::ftps);
        QCOMPARE(upload_server(QStringLiteral("vectorstock"))->protocol, UploadProtocol::none);
        // An unknown key gives null and not a default row, so callers have to test the pointer
        // before using it.
        QVERIFY(!upload_server(QStringLiteral("nosuch")));
    }

    void remote_names() {
        // An empty answer means the name may be sent. Spaces and letters outside ASCII are fine,
        // since neither can end a command or change a path.
        QVERIFY(remote_name_problem(QStringLiteral("art 1.eps")).isEmpty());
        QVERIFY(remote_name_problem(QStringLiteral("café.jpg")).isEmpty());
        // These names would mean something else on the way to a server. A line break ends an FTP
        // command, so "a\nRNTO x.eps" would carry a second one; ";type=a" is how an FTP URL asks
        // for a text transfer; slashes and dots reach other folders; a leading dash looks like an
        // option. The null string stands for the empty name.
        for (const QString& bad :
             {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral(".hidden.eps"),
              QStringLiteral("-x.eps"), QStringLiteral("*x.eps"), QStringLiteral("a/b.eps"),
              QStringLiteral("a\\b.eps"), QStringLiteral("a\"b.eps"),
              QStringLiteral("a;type=a.eps"), QStringLiteral("a\nRNTO x.eps"),
              QStringLiteral("a\rb.eps"), QString(QChar(0x7f))})
            QVERIFY2(!remote_name_problem(bad).isEmpty(), qPrintable(bad));
        // The temporary name starts with a dot, and names with a leading dot are refused above. An
        // artwork's own name therefore cannot collide with the temporary name of another upload.
        QCOMPARE(remote_temporary_name(QStringLiteral("a.eps")), QStringLiteral(".a.eps.qv-part"));
    }

    // A platform's metadata CSV is judged with the artwork but never planned.
    void metadata_file_is_never_planned() {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/Shutterstock");
        QDir().mkpath(folder);
        for (const char* name : {"a.eps", "shutterstock-metadata.csv", "other.csv"})
            test_support::write_file(folder + '/' + QString::fromLatin1(name), name);
        // The empty lookup at the end stands for an upload with nothing sent before, so a.eps has
        // no reason to stay behind.
        const QList<PlannedFile> plan =
            plan_platform(QStringLiteral("shutterstock"), folder,
                          judged(folder, QStringLiteral("Shutterstock"), {}), {});
        QCOMPARE(find(plan, QStringLiteral("a.eps"))->action, PlanAction::send);
        // The metadata file has to be missing from the plan altogether. Being listed as not
        // deliverable, like other.csv below, would not be enough.
        QVERIFY(!find(plan, QStringLiteral("shutterstock-metadata.csv")));
        // Any other file of no kind the platform takes stays, as before.
        QCOMPARE(find(plan, QStringLiteral("other.csv"))->action, PlanAction::not_deliverable);
    }

    // Dreamstime's EPS and JPEG go together or not at all.
    void pairs_go_together() {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/Dreamstime");
        QDir().mkpath(folder);
        // Each file holds its own name as content, so the hashes all differ and a size can be read
        // off the name. The names make up four cases: a full pair, an EPS alone, a pair with one
        // refusal and a pair with one changed half.
        for (const char* name : {"both.eps", "both.jpg", "lonely.eps", "refused.eps", "refused.jpg",
                                 "changed.eps", "changed.jpg", "readme.txt"})
            test_support::write_file(folder + '/' + QString::fromLatin1(name), name);
        // Unlike readme.txt, which is planned as not deliverable, this temporary file must not
        // show up in the plan.
        test_support::write_file(folder + QStringLiteral("/.qv-abc123.jpg"), "temporary");
        QVERIFY(platform_sends_pairs(QStringLiteral("dreamstime")));
        QVERIFY(platform_sends_pairs(QStringLiteral("vectorstock")));
        QVERIFY(!platform_sends_pairs(QStringLiteral("pngtree")));
        QVERIFY(!platform_sends_pairs(QStringLiteral("shutterstock")));

        // The finding is about refused.jpg alone. Whatever happens to refused.eps must come from
        // the pair rule, not from a finding of its own.
        const QList<PreflightFinding> findings{
            refusal(QStringLiteral("Dreamstime"), QStringLiteral("refused.jpg")),
            // Another platform's finding about a file of the same name is not this one's.
            refusal(QStringLiteral("Vectorstock"), QStringLiteral("both.eps"))};
        // changed.eps was sent as it is; changed.jpg was sent but has changed since.
        const SentLookup sent = [&](const QString& name) -> std::optional<SentRecord> {
            // Size and hash match the file on disk: "changed.eps" is 11 bytes long and is its own
            // content. Judged by itself, this half would count as already delivered.
            if (name == QLatin1String("changed.eps"))
                return SentRecord{11, file_sha256(folder + QStringLiteral("/changed.eps")),
                                  QStringLiteral("2026-12-01T00:00:00Z")};
            // Neither 3 bytes nor the hash "00" fits the file, so this half has to go again.
            if (name == QLatin1String("changed.jpg"))
                return SentRecord{3, QStringLiteral("00"), QStringLiteral("2026-12-01T00:00:00Z")};
            return std::nullopt;
        };
        const QList<PlannedFile> plan =
            plan_platform(QStringLiteral("dreamstime"), folder,
                          judged(folder, QStringLiteral("Dreamstime"), findings), sent);
        QVERIFY(!find(plan, QStringLiteral(".qv-abc123.jpg")));
        QCOMPARE(find(plan, QStringLiteral("both.eps"))->action, PlanAction::send);
        // The partner is recorded by file name, not as a pointer or an index into the plan.
        QCOMPARE(find(plan, QStringLiteral("both.eps"))->pair_with, QStringLiteral("both.jpg"));
        QCOMPARE(find(plan, QStringLiteral("both.jpg"))->action, PlanAction::send);
        QCOMPARE(find(plan, QStringLiteral("lonely.eps"))->action, PlanAction::not_deliverable);
        // The reason names the file that is missing, so the user learns what to add.
        QVERIFY(find(plan, QStringLiteral("lonely.eps"))
                    ->reason.contains(QStringLiteral("lonely.jpg")));
        QCOMPARE(find(plan, QStringLiteral("refused.jpg"))->action, PlanAction::refused);
        // No finding names this EPS. It is refused because its partner is, and the reason checked
        // below says which file caused it.
        QCOMPARE(find(plan, QStringLiteral("refused.eps"))->action, PlanAction::refused);
        QVERIFY(find(plan, QStringLiteral("refused.eps"))
                    ->reason.contains(QStringLiteral("refused.jpg")));
        QCOMPARE(find(plan, QStringLiteral("changed.jpg"))->action, PlanAction::send);
        // The EPS matches its record, yet it is sent again because its JPEG is. A pair that was
        // half old and half new on the server would break the rule that both go together.
        QCOMPARE(find(plan, QStringLiteral("changed.eps"))->action, PlanAction::send);
        QCOMPARE(find(plan, QStringLiteral("readme.txt"))->action, PlanAction::not_deliverable);
        const PlannedFile* both = find(plan, QStringLiteral("both.eps"));
        // "both.eps" is eight characters, so the file has eight bytes. A SHA-256 written in
        // hexadecimal has 64 digits.
        QCOMPARE(both->size, qint64(8));
        QCOMPARE(both->sha256.size(), 64);
    }

    // The check and the plan read a name's kind by one rule: junk bytes named
    // .EPS are judged as an EPS, refused, and so not sent, as in lower case.
    void upper_case_extension_is_judged_before_it_is_sent() {
        QTemporaryDir dir;
        // The folder has two levels because check_delivery is given the top of the delivery and
        // finds the platform folders below it, while plan_platform is given the platform's own
        // folder.
        const QString folder = dir.path() + QStringLiteral("/Microstock_Ready/Shutterstock");
        QDir().mkpath(folder);
        for (const char* name : {"junk.EPS", "junk2.eps", "Junk3.Eps"})
            test_support::write_file(folder + '/' + QString::fromLatin1(name),
                                     "not PostScript at all\n");
        // The real check runs here in place of the judged helper, because the point is that the
        // check and the plan agree on what a name such as "junk.EPS" is.
        const PreflightReport report = check_delivery(dir.path());
        const QList<PlannedFile> plan =
            plan_platform(QStringLiteral("shutterstock"), folder, report, {});
        // The count comes first: a file dropped from the plan would otherwise slip through the
        // loop below unnoticed.
        QCOMPARE(plan.size(), 3);
        for (const PlannedFile& file : plan)
            QVERIFY2(file.action == PlanAction::refused,
                     qPrintable(file.name + ": " + file.reason));
        // Each judged as an EPS, not as a file the platform does not take.
        for (const PreflightFinding& finding : report.findings)
            QVERIFY2(finding.rule_id != QLatin1String("delivery.recipe"),
                     qPrintable(finding.file + ": " + finding.measured));
    }

    // The upload sends what the check judged: a file that came after the
    // check is not planned, one changed after it stays, with its partner.
    void only_the_judged_bytes_go() {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/Dreamstime");
        QDir().mkpath(folder);
        for (const char* name : {"a.eps", "a.jpg", "b.eps", "b.jpg"})
            test_support::write_file(folder + '/' + QString::fromLatin1(name), name);
        // The report must be taken before the three writes that follow. Taken later, it would
        // match the new b.jpg and include the late pair, and nothing would be left to detect.
        const PreflightReport report = judged(folder, QStringLiteral("Dreamstime"));
        // The content grows from the 5 bytes of "b.jpg" to 11, so both size and hash differ from
        // what was judged.
        test_support::write_file(folder + QStringLiteral("/b.jpg"), "other bytes");
        test_support::write_file(folder + QStringLiteral("/late.eps"), "late.eps");
        test_support::write_file(folder + QStringLiteral("/late.jpg"), "late.jpg");
        const QList<PlannedFile> plan =
            plan_platform(QStringLiteral("dreamstime"), folder, report, {});
        // Four planned files are the two judged pairs. The late pair is complete and could be
        // delivered, but it is left out because the report does not know it.
        QCOMPARE(plan.size(), 4);
        QVERIFY(!find(plan, QStringLiteral("late.eps")));
        QCOMPARE(find(plan, QStringLiteral("a.eps"))->action, PlanAction::send);
        QCOMPARE(find(plan, QStringLiteral("a.jpg"))->action, PlanAction::send);
        QCOMPARE(find(plan, QStringLiteral("b.jpg"))->action, PlanAction::changed_since_check);
        // The bytes of b.eps are still the judged ones. It takes its partner's action, since
        // sending it alone would split the pair.
        QCOMPARE(find(plan, QStringLiteral("b.eps"))->action, PlanAction::changed_since_check);
    }

    // A file on the server already, unchanged, stays; Shutterstock sends alone.
    void unchanged_file_stays() {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/Shutterstock");
        QDir().mkpath(folder);
        // "eps" is three bytes, the same length as the "new" written to c.eps. The case of equal
        // size and different content depends on that.
        test_support::write_file(folder + QStringLiteral("/a.eps"), "eps");
        test_support::write_file(folder + QStringLiteral("/b.eps"), "eps too");
        // Sent before with other content of the same size: it goes again.
        test_support::write_file(folder + QStringLiteral("/c.eps"), "new");
        const QString sha = file_sha256(folder + QStringLiteral("/a.eps"));
        const QList<PlannedFile> plan = plan_platform(
            QStringLiteral("shutterstock"), folder, judged(folder, QStringLiteral("Shutterstock")),
            [&](const QString& name) -> std::optional<SentRecord> {
                if (name == QLatin1String("a.eps"))
                    return SentRecord{3, sha, QStringLiteral("2026-12-01T00:00:00Z")};
                // The record has c.eps's right size, 3, but the hash of a.eps. A plan that
                // compared sizes alone would wrongly call c.eps up to date.
                if (name == QLatin1String("c.eps"))
                    return SentRecord{3, file_sha256(folder + "/a.eps"),
                                      QStringLiteral("2026-12-01T00:00:00Z")};
                return std::nullopt;
            });
        QCOMPARE(find(plan, QStringLiteral("a.eps"))->action, PlanAction::up_to_date);
        QCOMPARE(find(plan, QStringLiteral("b.eps"))->action, PlanAction::send);
        // Shutterstock does not send pairs, so no partner is looked for, and b.eps goes without a
        // JPEG beside it.
        QVERIFY(find(plan, QStringLiteral("b.eps"))->pair_with.isEmpty());
        QCOMPARE(find(plan, QStringLiteral("c.eps"))->action, PlanAction::send);
    }

    // A name that cannot go to a server is a failure to send, not a file kept
    // back; its pair partner stays with it.
    void unsendable_names() {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/Dreamstime");
        QDir().mkpath(folder);
        // Both names begin with a dash, which remote_name_problem refuses. The content is
        // irrelevant, and the report holds no finding against either file.
        for (const char* name : {"-a.eps", "-a.jpg"})
            test_support::write_file(folder + '/' + QString::fromLatin1(name), name);
        const QList<PlannedFile> plan = plan_platform(
            QStringLiteral("dreamstime"), folder, judged(folder, QStringLiteral("Dreamstime")), {});
        QCOMPARE(find(plan, QStringLiteral("-a.eps"))->action, PlanAction::unsendable_name);
        QCOMPARE(find(plan, QStringLiteral("-a.jpg"))->action, PlanAction::unsendable_name);
    }

    // An IPv6 address keeps one pair of brackets; a user or password with a
    // line break never reaches a server.
    void hosts_users_and_passwords() {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/accounts.ini");
        test_support::write_file(path, "[adobestock]\nuser = me\nhost = [::1]\nprotocol = ftps\n");
        // Setting the mode outright keeps the test independent of the umask. A file that the group
        // may write would be refused before its contents mattered.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const AccountsFile file = read_accounts(path);
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        // The brackets are taken off when the file is read and put back by host_and_port. Storing
        // the bare address is what prevents "[[::1]]:21".
        QCOMPARE(file.find(QStringLiteral("adobestock"))->host, QStringLiteral("::1"));
        // An IPv6 address needs the brackets because its own colons would run into the port:
        // "::1:21" is an address in its own right. A host name, as in the next check, gets none.
        QCOMPARE(host_and_port(QStringLiteral("::1"), 21), QStringLiteral("[::1]:21"));
        QCOMPARE(host_and_port(QStringLiteral("ftp.example.com"), 21),
                 QStringLiteral("ftp.example.com:21"));
        Endpoint endpoint;
        endpoint.protocol = UploadProtocol::ftps;
        endpoint.host = QStringLiteral("::1");
        endpoint.port = 2121;
        endpoint.user = QStringLiteral("me");
        // The address meant for display shows protocol, host and port. The user "me" and the
        // password must not appear in it.
        QCOMPARE(Transport(endpoint, Secret("pw")).display_address(),
                 QStringLiteral("ftps://[::1]:2121/"));

        // A carriage return alone sits inside the value. It does not end the line of the file, so
        // the reader has to look for it in the user name itself.
        test_support::write_file(path, QByteArray("[adobestock]\nuser = me\rDELE x\n"));
        QVERIFY(read_accounts(path).error.contains(QStringLiteral("line break")));
        // The last case passes its length, 4, because a string_view made from a plain literal
        // would stop at the zero byte and hold just "pw". A zero byte is expected to be refused
        // with the same message as a line break.
        for (const std::string_view bad :
             {std::string_view("pw\r\nDELE x"), std::string_view("pw\nx"),
              std::string_view("pw\0x", 4)}) {
            bool refused = false;
            // The exception is caught by hand because its text matters too: another failure from
            // the constructor must not pass for this refusal.
            try {
                Transport transport(endpoint, Secret(bad));
            } catch (const Failure& failure) {
                refused = failure.text().contains(QStringLiteral("line break"));
            }
            QVERIFY(refused);
        }
        // The user is spoiled after the loop, so the refusals above come from the password alone.
        // Here the password is fine and the user must be what stops it.
        endpoint.user = QStringLiteral("me\r\nDELE x");
        QVERIFY_THROWS_EXCEPTION(Failure, Transport(endpoint, Secret("pw")));
    }

    void accounts_file() {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/accounts.ini");
        // A file that is not there is a normal state, not an error: exists is false and the error
        // stays empty.
        QVERIFY(!read_accounts(path).exists);
        QVERIFY(read_accounts(path).error.isEmpty());

        test_support::write_file(path, "; a comment\n[shutterstock]\nuser = me@example.com\n"
                                       "\n[adobestock]\nuser=77\nhost = sftp.example.invalid\n"
                                       "port = 2222\nprotocol = sftp\nremote_dir = in\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                        QFile::ReadOther);
        // Without a password line, others may read it.
        AccountsFile file = read_accounts(path);
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        // Whoever may write it decides where passwords go: never others.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup);
        QVERIFY(read_accounts(path).error.contains(QStringLiteral("chmod go-w")));
        // A refused file yields no accounts at all, so a caller that overlooked the error would
        // still find no host or user to work with.
        QVERIFY(read_accounts(path).accounts.isEmpty());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        file = read_accounts(path);
        QCOMPARE(file.accounts.size(), 2);
        QCOMPARE(file.find(QStringLiteral("shutterstock"))->user, QStringLiteral("me@example.com"));
        // The adobestock section sets the optional values, so the dereferences below have
        // something to read. The pointer came from file, which is assigned again further down, so
        // it must not be used after that.
        const Account* adobe = file.find(QStringLiteral("adobestock"));
        QCOMPARE(adobe->port, 2222);
        QCOMPARE(*adobe->protocol, UploadProtocol::sftp);
        QCOMPARE(*adobe->remote_folder, QStringLiteral("in"));

        // A password line: the file is refused unless only its owner can read it.
        test_support::write_file(path, "[shutterstock]\nuser = me\npassword = s3cret\n");
        // One loose bit at a time is added to the owner's rights. Even ExeOther, which lets nobody
        // read the file, is refused, so the rule concerns all rights of others and not just
        // reading.
        for (QFile::Permissions loose :
             {QFile::ReadGroup, QFile::ReadOther, QFile::WriteGroup, QFile::ExeOther}) {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | loose);
            file = read_accounts(path);
            QVERIFY2(file.error.contains(QStringLiteral("chmod ")), qPrintable(file.error));
            // The error may end up on a screen or in a log, so it must not quote the password
            // line.
            QVERIFY(!file.error.contains(QStringLiteral("s3cret")));
            QVERIFY(file.accounts.isEmpty());
        }
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        file = read_accounts(path);
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        // The sources that come before the file have to be silenced, or this machine's own
        // settings would answer. That takes out the variable, the bus address, and the runtime
        // folder, where a session bus is usually found as "bus" when no address is set.
        qunsetenv("QUORVANE_PASSWORD_SHUTTERSTOCK");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        FoundPassword found = find_password(file, *file.find(QStringLiteral("shutterstock")));
        QCOMPARE(found.source, PasswordSource::accounts_file);
        QCOMPARE(QByteArray(found.password.c_str()), QByteArray("s3cret"));
        // The environment comes first.
        qputenv("QUORVANE_PASSWORD_SHUTTERSTOCK", "from-env");
        found = find_password(file, *file.find(QStringLiteral("shutterstock")));
        QCOMPARE(found.source, PasswordSource::environment);
        QCOMPARE(QByteArray(found.password.c_str()), QByteArray("from-env"));
        qunsetenv("QUORVANE_PASSWORD_SHUTTERSTOCK");
        found.password.clear();
        QVERIFY(found.password.empty());

        // Each text breaks one rule: a setting outside a section, an unknown platform, a
        // misspelled setting, port 0, an unknown protocol, a repeated section, an unclosed header.
        // The reader must report such a file and not skip the line, or a typing error would go
        // unnoticed.
        for (const char* broken :
             {"user = me\n", "[nosuch]\nuser = me\n", "[canva]\npasword = x\n",
              "[canva]\nport = 0\n", "[canva]\nprotocol = http\n", "[canva]\n[canva]\n", "[canva\n",
              // a URL or an SFTP command would read these otherwise
              "[canva]\nhost = ftp.example.com@elsewhere.example\n",
              "[canva]\nhost = a.example/b\n", "[canva]\nhost = a:21\n",
              "[canva]\nremote_dir = in\"x\n", "[canva]\nremote_dir = a\\b\n",
              "[canva]\nremote_dir = ../up\n"}) {
            test_support::write_file(path, broken);
            QVERIFY2(!read_accounts(path).error.isEmpty(), broken);
        }
    }

    // No session bus: no lookup, and no wait.
    void secret_service_without_a_bus() {
        QTemporaryDir dir;
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // With just the address removed, the lookup could still find the session bus of whoever
        // runs the test. The temporary folder has no bus in it.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        QElapsedTimer clock;
        clock.start();
        SecretServiceAnswer answer =
            secret_service_password(QStringLiteral("shutterstock"), QStringLiteral("me"));
        // Having no bus is not a failure: there is no password, and no error for the user to read.
        // This differs from the next case, where an address is set but leads nowhere.
        QVERIFY(!answer.password);
        QVERIFY(answer.error.isEmpty());
        QVERIFY(clock.elapsed() < 1000);
        // A bus address that leads nowhere fails quickly too, and says why.
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                QByteArray("unix:path=") + QFile::encodeName(dir.path()) + "/no-bus");
        clock.restart();
        answer = secret_service_password(QStringLiteral("shutterstock"), QStringLiteral("me"));
        QVERIFY(!answer.password);
        QVERIFY(!answer.error.isEmpty()); // GLib: "Could not connect: No such file or directory"
        // The bound is wider than the 5 s limit the next test expects, so a slow machine does not
        // fail here, while a lookup that hangs does.
        QVERIFY(clock.elapsed() < 8000);
        // find_password goes on to the file and keeps the reason.
        const QString path = dir.filePath(QStringLiteral("accounts.ini"));
        test_support::write_file(path, "[shutterstock]\nuser = me\npassword = s3cret\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const AccountsFile file = read_accounts(path);
        const FoundPassword found = find_password(file, *file.find(QStringLiteral("shutterstock")));
        QCOMPARE(found.source, PasswordSource::accounts_file);
        // The password was found in the end, yet the failed lookup is still reported, with the
        // same text as the direct call gave.
        QCOMPARE(found.secret_service_error, answer.error);
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // A bus that takes connections and never answers: the first lookup
    // gives up at its limit and says so, and the run never waits on it again.
    void secret_service_that_never_answers() {
        QTemporaryDir dir;
        const QByteArray socket_path = QFile::encodeName(dir.filePath(QStringLiteral("bus")));
        // UniqueFd closes the socket however the slot is left. It must stay open through both
        // lookups, or connecting would be refused at once and no waiting would be tested.
        const quorvane::UniqueFd bus(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Zeroing the structure supplies the zero byte that ends the path, as the copy below does
        // not bring one. The size check is strictly "less than" to leave room for that byte.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(socket_path.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, socket_path.constData(), size_t(socket_path.size()));
        QCOMPARE(::bind(bus.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(bus.get(), 16), 0); // the kernel takes connections; no one answers
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path);
        // A failed check returns from the slot at once, so an ordinary line at the end might not
        // run. The guard removes the variable on every way out.
        const auto restore = qScopeGuard([] { qunsetenv("DBUS_SESSION_BUS_ADDRESS"); });
        const SecretServiceAnswer first =
            secret_service_password(QStringLiteral("shutterstock"), QStringLiteral("me"));
        QVERIFY(!first.password);
        QCOMPARE(first.error, QStringLiteral("no answer within 5 s"));
        // Another platform is asked for on purpose: the silence is remembered for the service as a
        // whole, not for one account. That memory outlasts the call, so a lookup added after this
        // test in the same process may meet it.
        const SecretServiceAnswer again =
            secret_service_password(QStringLiteral("dreamstime"), QStringLiteral("me"));
        QVERIFY(!again.password);
        QCOMPARE(again.error,
                 QStringLiteral("it did not answer within 5 s before, and is not asked again"));
    }

    void ledger_rows() {
        QTemporaryDir dir;
        // Neither "state" nor "quorvane" exists yet, so opening the ledger has to create both.
        const QString path = dir.path() + QStringLiteral("/state/quorvane/uploads.sqlite");
        // The file name contains a quote and a piece of SQL. It comes back intact only if names
        // are passed to the database as values and not pasted into the statement text.
        RemoteTarget target{QStringLiteral("shutterstock"), QStringLiteral("h"), 21,
                            QStringLiteral("u"), QStringLiteral("x'; DROP TABLE sent; --.eps")};
        {
            // The inner block closes this ledger before the next one opens the same path, so the
            // checks that follow read what reached the disk and not something kept in memory.
            Ledger ledger(path);
            QVERIFY(!ledger.sent(target));
            ledger.record_sent(target, 5, QStringLiteral("abc"));
            ledger.record_partial(target, QStringLiteral("def"));
        }
        Ledger ledger(path);
        const std::optional<SentRecord> record = ledger.sent(target);
        QVERIFY(record);
        QCOMPARE(record->size, qint64(5));
        QCOMPARE(record->sha256, QStringLiteral("abc"));
        QVERIFY(!record->sent_at.isEmpty());
        QCOMPARE(*ledger.partial(target), QStringLiteral("def"));
        ledger.forget_partial(target);
        QVERIFY(!ledger.partial(target));
        // A second record for the same target replaces the first, so the lookup gives the latest
        // hash, "ghi", and not "abc".
        ledger.record_sent(target, 6, QStringLiteral("ghi"));
        QCOMPARE(ledger.sent(target)->sha256, QStringLiteral("ghi"));
        // Another account on the same server is another row.
        RemoteTarget other = target;
        // The user is part of what identifies a row. Were it left out, files sent from one account
        // would be taken as delivered to another.
        other.user = QStringLiteral("v");
        QVERIFY(!ledger.sent(other));

        // Placed before the rename; sent clears it and the partial row.
        ledger.record_partial(other, QStringLiteral("jkl"));
        ledger.record_placed(other, 7, QStringLiteral("jkl"));
        QCOMPARE(ledger.placed(other)->sha256, QStringLiteral("jkl"));
        ledger.record_sent(other, 7, QStringLiteral("jkl"));
        QVERIFY(!ledger.placed(other));
        QVERIFY(!ledger.partial(other));
        // Rows written in a transaction that is not committed are not there.
        {
            // The transaction ends with the block and nothing commits it, so its destructor must
            // undo the row. The check comes after the block for that reason.
            Ledger::Transaction transaction(ledger);
            ledger.record_placed(target, 1, QStringLiteral("mno"));
        }
        QVERIFY(!ledger.placed(target));

        // The ledger is its owner's alone.
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        // The mask keeps the nine permission bits and drops the file type, which st_mode also
        // holds.
        QCOMPARE(status.st_mode & 0777, 0600u);
        QCOMPARE(
            ::stat(QFile::encodeName(dir.path() + QStringLiteral("/state/quorvane")).constData(),
                   &status),
            0);
        QCOMPARE(status.st_mode & 0777, 0700u);
    }

    // Read only, the ledger is read as written, by another run meanwhile too,
    // and nothing beside it is created: no lock files, no log.
    void ledger_read_only() {
        QTemporaryDir dir;
        // The folder name is full of characters that mean something in a URI. Put into one
        // unescaped, "%41" would turn into "A", "?" would start the parameters and "#" would cut
        // off the rest, so another file would be opened.
        const QString path = dir.path() + QStringLiteral("/caf\u00e9 %41?x#/uploads.sqlite");
        const QString folder = folder_of(path);
        RemoteTarget target{QStringLiteral("adobestock"), QStringLiteral("h"), 22,
                            QStringLiteral("u"), QStringLiteral("a.svg")};
        { Ledger(path).record_sent(target, 5, QStringLiteral("abc")); }
        // The ledger that wrote the row was a temporary and is closed by now, so the listing shows
        // the folder at rest. Hidden files are included so that nothing can be overlooked.
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files, QStringList{QStringLiteral("uploads.sqlite")});
        {
            const Ledger reading(path, Ledger::Access::read_only);
            QCOMPARE(reading.sent(target)->sha256, QStringLiteral("abc"));
            // The listing is taken while the reader is still open, because helper files that
            // vanish on closing would not be seen later.
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), files);
        }
        // This writer stays open while the second reader is created. The reader has to see the new
        // row without waiting for the writer to close.
        Ledger writing(path);
        writing.record_sent(target, 6, QStringLiteral("def"));
        const Ledger reading(path, Ledger::Access::read_only);
        QCOMPARE(reading.sent(target)->sha256, QStringLiteral("def"));
        // Opening read only must not create a missing ledger, so it ends in a Failure instead of
        // an empty database.
        QVERIFY_THROWS_EXCEPTION(Failure, Ledger(dir.path() + QStringLiteral("/none.sqlite"),
                                                 Ledger::Access::read_only));
    }
};

// This main function sets up a QCoreApplication, so the tests run without a display. The moc
// include after it is needed because the Q_OBJECT class is declared in a .cpp file and not in a
// header.
QTEST_GUILESS_MAIN(TestUploadParts)
#include "tst_upload_parts.moc"
