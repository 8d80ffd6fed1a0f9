/*
 * Rewrites one section of the accounts file as text and has the result judged by read_accounts
 * before it counts. account_section_text turns an Account into lines; save_account splices them
 * into the old file, while checked_account puts them in a scratch file just to have them read
 * back. A rule added to read_accounts therefore holds for both. Passwords go another way, through
 * store_password.
 */
#include "upload/account_saving.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"
#include "upload/secret_service.h"

#include <QByteArrayList>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace quorvane {

namespace {

// Overwrites bytes that may hold passwords of other sections before they go.
struct WipedBytes {
    // Copies of a QByteArray share one buffer, and data() detaches a shared one, so the wipe would
    // hit a fresh copy and leave the real bytes; hence no copying of this struct.
    QByteArray bytes;
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() {
        if (!bytes.isEmpty())
            explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    }
};

QByteArray setting(const char* key, const QString& value) {
    // Trimmed first, so a line end at the edge is dropped while one inside throws; let through, it
    // would start a second setting in the file.
    const QByteArray bytes = value.trimmed().toUtf8();
    if (bytes.contains('\n') || bytes.contains('\r') || bytes.contains('\0'))
        throw Failure(QStringLiteral("%1 must not hold a line break").arg(QLatin1String(key)));
    return QByteArray(key) + " = " + bytes + '\n';
}

// The platform key of a "[key]" line, or empty for any other line.
// A blank line or a comment, as accounts.ini is read.
bool is_note_line(const QByteArray& line) {
    const QByteArray text = line.trimmed();
    return text.isEmpty() || text.startsWith('#') || text.startsWith(';');
}

// Trims and lowers the key as parse_lines does, so "[ ABC ]" gives "abc". "[]" gives an empty
// result, like a line that is no section.
QByteArray section_of(const QByteArray& line) {
    const QByteArray text = line.trimmed();
    if (!text.startsWith('[') || !text.endsWith(']'))
        return {};
    return text.mid(1, text.size() - 2).trimmed().toLower();
}

bool is_password_line(const QByteArray& line) {
    const QByteArray text = line.trimmed();
    // The first '=' ends the key, as in parse_lines, so the value may hold more of them.
    const qsizetype equals = text.indexOf('=');
    return equals > 0 && text.left(equals).trimmed().toLower() == "password";
}

// The folder of the accounts file, made for its owner alone when missing.
void make_private_folder(const QString& folder) {
    const QByteArray native = native_path(folder);
    struct stat status {};
    // A folder that exists keeps the mode it has, and stat also accepts a link to a folder.
    if (::stat(native.constData(), &status) == 0 && S_ISDIR(status.st_mode))
        return;
    make_directories(folder_of(folder));
    // EEXIST is let pass, as another process may have made the folder since the stat.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw Failure(
            QStringLiteral("cannot create %1: %2").arg(display_text(folder), system_reason(errno)));
}

} // namespace

QByteArray account_section_text(const Account& account) {
    QByteArray text = '[' + account.platform_key.toLatin1() + "]\n";
    text += setting("user", account.user);
    // is_host_name takes colons only within brackets: 2001:db8::1 is written as [2001:db8::1], and
    // read_accounts takes the brackets off again.
    if (!account.host.isEmpty())
        text += setting("host", account.host.contains(QLatin1Char(':'))
                                    ? QLatin1Char('[') + account.host + QLatin1Char(']')
                                    : account.host);
    if (account.port > 0)
        text += setting("port", QString::number(account.port));
    if (account.protocol)
        text += setting("protocol", QString::fromLatin1(upload_protocol_name(*account.protocol)));
    // An empty folder still gets its line, since it means something other than no folder given: it
    // overrides the table's.
    if (account.remote_folder)
        text += setting("remote_dir", *account.remote_folder);
    if (!account.ca_file.isEmpty())
        text += setting("ca_file", account.ca_file);
    if (!account.known_hosts.isEmpty())
        text += setting("known_hosts", account.known_hosts);
    return text;
}

void save_account(const QString& path, const Account& account, bool keep_password_line) {
    // Built before anything is written, so a value that setting() refuses leaves no trace.
    const QByteArray section = account_section_text(account);
    const QByteArray key = account.platform_key.toLatin1();

    WipedBytes old;
    if (entry_exists(path))
        old.bytes = read_source_file(path);
    WipedBytes text;
    bool in_section = false;
    bool placed = false;
    for (const QByteArray& line : old.bytes.split('\n')) {
        const QByteArray line_section = section_of(line);
        if (!line_section.isEmpty())
            in_section = line_section == key;
        // The whole new section goes in at the old header line. The old settings after it are
        // dropped, and a kept password line follows the new ones.
        if (in_section) {
            if (!placed) {
                text.bytes += section;
                placed = true;
            } else if ((keep_password_line && is_password_line(line)) || is_note_line(line)) {
                // The artist's notes stay, and so do the blank lines and
                // comments that head the next section.
                text.bytes += line + '\n';
            }
            continue;
        }
        text.bytes += line + '\n';
    }
    // split() gives one more part than there are line ends.
    if (!old.bytes.isEmpty())
        text.bytes.chop(1);
    if (!placed) {
        // Leaves a blank line before the added section, whether or not the old text ended in a
        // line end.
        if (!text.bytes.isEmpty() && !text.bytes.endsWith("\n\n"))
            text.bytes += text.bytes.endsWith('\n') ? "\n" : "\n\n";
        text.bytes += section;
    }

    make_private_folder(folder_of(path));
    // The accounts file is the user's, written because they saved a section.
    AtomicOutput output(OwnedPath::document_saved_for_user(path));
    // No byte lands before the mode is the owner's alone.
    if (::chmod(native_path(output.temp_path().path()).constData(), 0600) != 0)
        throw Failure(
            QStringLiteral("cannot write %1: %2").arg(display_text(path), system_reason(errno)));
    {
        OutputFile file(output.temp_path());
        file.write(text.bytes.constData(), static_cast<std::size_t>(text.bytes.size()));
        try {
            file.finish();
        } catch (const Failure&) {
            throw Failure(
                QStringLiteral("cannot write %1: %2").arg(display_text(path), file.error_reason()));
        }
    }
    // Needs the finished bytes and the 0600 mode set above: with a looser mode a kept password
    // line would be refused. The message names the temporary, so its path is swapped for the real
    // one.
    const AccountsFile check = read_accounts(output.temp_path());
    if (!check.error.isEmpty())
        throw Failure(
            QStringLiteral("%1 is not saved: %2")
                .arg(display_text(path), QString(check.error).replace(output.temp_path(), path)));
    // Until this call the new text is in the temporary alone, so a throw above leaves the old file
    // in place.
    output.commit();
}

} // namespace quorvane

namespace quorvane {

// Stored under the platform key and user, both in UTF-8, just as secret_service_password looks
// them up; change the two together.
QString store_password(const QString& platform_key, const QString& user, const Secret& password) {
    return QString::fromStdString(secret_service_store(platform_key.toUtf8().constData(),
                                                       user.toUtf8().constData(), password));
}

} // namespace quorvane

namespace quorvane {

// Each failure becomes nullopt with its reason in error, which must not be null and is left
// untouched on success.
std::optional<Account> checked_account(const Account& account, QString* error) {
    QByteArray section;
    try {
        section = account_section_text(account);
    } catch (const Failure& failure) {
        *error = failure.text();
        return std::nullopt;
    }
    const ScratchFolder folder;
    if (!folder.is_valid()) {
        *error = QStringLiteral("cannot make a temporary folder: ") + folder.error();
        return std::nullopt;
    }
    const OwnedPath path = folder.file(QStringLiteral("accounts.ini"));
    try {
        // read_accounts refuses a file that group or others may write, so the mode is set before
        // the check, which then does not hang on the umask.
        write_file_atomically(path, section);
        ::chmod(native_path(path.path()).constData(), 0600);
    } catch (const Failure& failure) {
        *error = failure.text();
        return std::nullopt;
    }
    const AccountsFile file = read_accounts(path);
    if (!file.error.isEmpty()) {
        // "<path>: line N: host must be ..." says the setting; the path and
        // line are the temporary's.
        *error = QString(file.error).remove(QRegularExpression(QStringLiteral("^.*: line \\d+: ")));
        return std::nullopt;
    }
    // find compares exactly while the parser lowers keys, so a platform_key with capitals ends in
    // the error below.
    if (const Account* found = file.find(account.platform_key))
        return *found;
    *error = QStringLiteral("no account for ") + account.platform_key;
    return std::nullopt;
}

} // namespace quorvane
