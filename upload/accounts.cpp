/*
 * Reads the accounts file into Account records and finds the password for one of them.
 * read_accounts takes the raw bytes through parse_lines to checked settings, all or nothing: a bad
 * line or an unsuitable owner or mode empties the list and sets error. It records that a password
 * line exists, not its value. find_password fetches the value later, from the environment, then
 * the Secret Service, then the file read anew. Line values are wiped after use, so code added here
 * should not keep copies of them.
 */
#include "upload/accounts.h"

#include <algorithm>

#include "upload/secret_service.h"

#include "base/file_io.h"
#include "base/native_path.h"
#include "base/unique_fd.h"
#include "conversion/platform_catalogue.h"

#include <QByteArray>
#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

QString home_folder() {
    const char* home = std::getenv("HOME");
    return home && *home ? path_from_native(home) : QDir::homePath();
}

// The whole file through one descriptor, with its status from the same one.
struct FileBytes {
    QByteArray bytes;
    struct stat status {};
    int error = 0; // errno; ENOENT for a missing file
};

FileBytes read_whole(const QString& path) {
    FileBytes result;
    // Without O_NONBLOCK, opening a FIFO at this path would hang until something wrote to it; this
    // way the open returns and the regular file test below refuses it.
    const UniqueFd fd(::open(native_path(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        result.error = errno;
        return result;
    }
    // Asked of the descriptor, not the path, so the mode judged later belongs to the bytes read
    // even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &result.status) != 0) {
        result.error = errno;
        return result;
    }
    // EINVAL marks whatever is not a regular file; read_accounts turns it into words of its own.
    if (!S_ISREG(result.status.st_mode)) {
        result.error = EINVAL;
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.error = errno;
            explicit_bzero(buffer, sizeof buffer);
            return result;
        }
        if (got == 0)
            break;
        result.bytes.append(buffer, got);
    }
    // The stack buffer may still hold part of a password line.
    explicit_bzero(buffer, sizeof buffer);
    return result;
}

// Overwrites the bytes (they may hold a password) before they go.
void wipe(QByteArray& bytes) {
    // data() detaches a shared buffer, and the zeros would then land in a fresh copy. Wipe a
    // QByteArray only when no other one shares its bytes.
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

struct Line {
    // Counted from 1 with blank and comment lines included, so messages give the line an editor
    // shows.
    int number = 0;
    QByteArray section; // set for a [section] line
    QByteArray key;     // set for a key = value line
    QByteArray value;
};

// Splits the file into its meaningful lines; an error names the line.
bool parse_lines(const QByteArray& bytes, QList<Line>* lines, QString* error) {
    int number = 0;
    qsizetype start = 0;
    // With <= the text after the last line end is a line too: "a" and its line end are 2 bytes, so
    // start goes 0, 2, 3, and the pass at 2 finds an empty line and skips it. A file without a
    // final line end loses nothing.
    while (start <= bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        ++number;
        const QByteArray text = bytes.mid(start, end - start).trimmed();
        start = end + 1;
        // Comments are whole lines; a '#' or ';' further along stays part of the value.
        if (text.isEmpty() || text.startsWith('#') || text.startsWith(';'))
            continue;
        Line line;
        line.number = number;
        if (text.startsWith('[')) {
            if (!text.endsWith(']')) {
                *error = QStringLiteral("line %1: a section is [platform-key]").arg(number);
                return false;
            }
            // "[]" leaves section empty, so read_accounts treats the line as a setting without a
            // name and refuses it.
            line.section = text.mid(1, text.size() - 2).trimmed().toLower();
        } else {
            // Split at the first '=': "password = a=b" gives the value "a=b". An empty value is
            // accepted here, an empty key is not.
            const qsizetype equals = text.indexOf('=');
            if (equals <= 0) {
                *error = QStringLiteral("line %1: expected key = value").arg(number);
                return false;
            }
            line.key = text.left(equals).trimmed().toLower();
            line.value = text.mid(equals + 1).trimmed();
        }
        lines->append(line);
    }
    return true;
}

// Looser than 0600 in any group or other bit: 0640 leaves 0040 after the mask, so true. Applied
// where the file holds a password line.
bool group_or_other_access(const struct stat& status) {
    return (status.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

// Whoever may change the file decides where the password goes (host,
// protocol, CA, known hosts): it must be its owner's, and no one else's to
// write.
bool others_may_change(const struct stat& status) {
    // Reading by others is no matter here: one's own file at 0644 passes, at 0664 it does not.
    return status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A host name or an IP address, nothing a URL would read otherwise
// ("host@elsewhere", "host/path", "host:port").
bool is_host_name(const QString& host) {
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.size() > 2 && std::ranges::all_of(host.mid(1, host.size() - 2), [](QChar c) {
                   return c.isDigit() ||
                          (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')) ||
                          c == QLatin1Char(':') || c == QLatin1Char('.');
               });
    // The ASCII test is needed because isLetterOrNumber also accepts letters of other scripts.
    return !host.isEmpty() && std::ranges::all_of(host, [](QChar c) {
        return c.unicode() < 0x80 &&
               (c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-'));
    });
}

// A remote folder whose every component is a name the servers' commands
// take as it is.
QString remote_dir_problem(const QString& folder) {
    // Empty parts are skipped, so "/art//new/" is judged as "art" and "new", and an empty folder
    // passes. An empty result means no problem.
    for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return QStringLiteral("'.' and '..' are not folders to upload into");
        for (const QChar c : part) {
            const char16_t u = c.unicode();
            if (u < 0x20 || u == 0x7f || u == '\\' || u == '"' || u == ';')
                return QStringLiteral("a control character, '\\', '\"' or ';' in it");
        }
    }
    return {};
}

// The mode is shown in octal, padded to four digits: 644 becomes 0644, the form chmod takes.
QString permission_error(const QString& path, const struct stat& status) {
    return QStringLiteral("%1 holds a password line but its mode %2 lets its group or others "
                          "at it; nothing in it is used. Run: chmod 600 %1 (or remove the "
                          "password lines and use %3 or the Secret Service)")
        .arg(display_text(path))
        .arg(QString::number(status.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')))
        .arg(QStringLiteral("QUORVANE_PASSWORD_<KEY>"));
}

} // namespace

// Compares exactly, and read_accounts stores keys in lower case. The pointer leads into accounts,
// so it holds only while that list is unchanged.
const Account* AccountsFile::find(const QString& platform_key) const {
    for (const Account& account : accounts) {
        if (account.platform_key == platform_key)
            return &account;
    }
    return nullptr;
}

QString accounts_file_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an unset one, so the path does not depend on the
    // working folder.
    const QString base = config && *config == '/' ? path_from_native(config)
                                                  : home_folder() + QStringLiteral("/.config");
    return base + QStringLiteral("/quorvane/accounts.ini");
}

AccountsFile read_accounts(const QString& path) {
    AccountsFile file;
    file.path = path;
    FileBytes content = read_whole(path);
    // No file is a normal state: exists keeps its initial value and error stays empty.
    if (content.error == ENOENT)
        return file;
    file.exists = true;
    if (content.error != 0) {
        file.error = QStringLiteral("cannot read %1: %2")
                         .arg(display_text(path), content.error == EINVAL
                                                      ? QStringLiteral("not a regular file")
                                                      : system_reason(content.error));
        return file;
    }
    QList<Line> lines;
    QString parse_error;
    const bool parsed = parse_lines(content.bytes, &lines, &parse_error);
    // The parsed lines hold their own copies of the values, so the raw text can go before the
    // settings are checked.
    wipe(content.bytes);
    if (!parsed) {
        file.error = display_text(path) + QStringLiteral(": ") + parse_error;
        return file;
    }

    // Points at the last element of file.accounts. An append may move the elements, so it is set
    // anew after each one.
    Account* current = nullptr;
    for (Line& line : lines) {
        // Sets the error but cannot leave the loop, so each call is followed by a break.
        const auto fail = [&](const QString& text) {
            file.error = QStringLiteral("%1: line %2: %3")
                             .arg(display_text(path))
                             .arg(line.number)
                             .arg(text);
        };
        if (!line.section.isEmpty()) {
            const QString key = QString::fromUtf8(line.section);
            if (!find_platform(key)) {
                fail(QStringLiteral("unknown platform key [%1]").arg(key));
                break;
            }
            // Keys are already in lower case, so two headers that differ in case alone count as
            // the same section.
            if (file.find(key)) {
                fail(QStringLiteral("[%1] is given twice").arg(key));
                break;
            }
            Account account;
            account.platform_key = key;
            account.line = line.number;
            file.accounts.append(account);
            current = &file.accounts.last();
            continue;
        }
        if (!current) {
            fail(QStringLiteral("a setting before the first [platform-key] section"));
            break;
        }
        const QByteArray& key = line.key;
        const QString value = QString::fromUtf8(line.value);
        // Just the flag is kept; find_password reads the value when it is needed.
        if (key == "password") {
            current->has_password_line = true;
        } else if (key == "user") {
            // parse_lines cuts at '\n', so that one cannot occur here, but a '\r' or NUL inside
            // the value can.
            if (line.value.contains('\r') || line.value.contains('\0')) {
                fail(QStringLiteral("user must not hold a line break or NUL"));
                break;
            }
            current->user = value;
        } else if (key == "host") {
            if (!is_host_name(value)) {
                fail(QStringLiteral("host must be a host name or an address, such as "
                                    "ftp.example.com or [2001:db8::1]"));
                break;
            }
            // An IPv6 address is kept without its brackets; URLs and
            // messages add them.
            current->host =
                value.startsWith(QLatin1Char('[')) ? value.mid(1, value.size() - 2) : value;
        } else if (key == "port") {
            bool ok = false;
            // Text that is no number, or too large for an int, leaves ok false.
            const int port = value.toInt(&ok);
            if (!ok || port < 1 || port > 65535) {
                fail(QStringLiteral("port must be a number from 1 to 65535"));
                break;
            }
            current->port = port;
        } else if (key == "protocol") {
            UploadProtocol protocol{};
            // The name lookup may succeed with none, which is no way to send files, so it is
            // refused as well.
            if (!upload_protocol_from_name(value.toLower(), &protocol) ||
                protocol == UploadProtocol::none) {
                fail(QStringLiteral("protocol must be ftp, ftps or sftp"));
                break;
            }
            current->protocol = protocol;
        } else if (key == "remote_dir") {
            if (const QString problem = remote_dir_problem(value); !problem.isEmpty()) {
                fail(QStringLiteral("remote_dir: ") + problem);
                break;
            }
            current->remote_folder = value;
        } else if (key == "ca_file") {
            current->ca_file = value;
        } else if (key == "known_hosts") {
            current->known_hosts = value;
        } else {
            fail(QStringLiteral("unknown setting '%1'").arg(QString::fromUtf8(key)));
            break;
        }
        // A setting repeated within a section is no error; the later one has replaced the earlier
        // by now.
        wipe(line.value);
    }
    // A break above leaves the current and later values unwiped, passwords perhaps among them.
    // Those already cleared are empty, and wipe does nothing to them.
    for (Line& line : lines)
        wipe(line.value);
    if (!file.error.isEmpty()) {
        file.accounts.clear();
        return file;
    }
    // Holds for a file without passwords too, since its hosts and protocols decide where a
    // password from elsewhere is sent. It comes after parsing, so a bad line is reported first.
    if (others_may_change(content.status)) {
        file.error = QStringLiteral("%1 is not yours alone to change (its owner or mode %2 lets "
                                    "others write it), and it says where passwords go; nothing "
                                    "in it is used. Run: chmod go-w %1")
                         .arg(display_text(path))
                         .arg(QString::number(content.status.st_mode & 07777, 8)
                                  .rightJustified(4, QLatin1Char('0')));
        file.accounts.clear();
        return file;
    }
    // Reading by others matters only with a password line: a file at 0644 passes without one and
    // is refused with one.
    for (const Account& account : file.accounts) {
        if (account.has_password_line && group_or_other_access(content.status)) {
            file.error = permission_error(path, content.status);
            file.accounts.clear();
            return file;
        }
    }
    return file;
}

const char* password_source_text(PasswordSource source) {
    // Without a default label, a compiler that warns about switches can point out an enumerator
    // added later.
    switch (source) {
    case PasswordSource::environment:
        return "the environment";
    case PasswordSource::secret_service:
        return "the Secret Service";
    case PasswordSource::accounts_file:
        return "accounts.ini";
    case PasswordSource::none:
        break;
    }
    return "nowhere";
}

QString password_variable(const QString& platform_key) {
    return QStringLiteral("QUORVANE_PASSWORD_") + platform_key.toUpper();
}

SecretServiceAnswer secret_service_password(const QString& platform_key, const QString& user) {
    SecretServiceLookup lookup =
        secret_service_lookup(platform_key.toUtf8().constData(), user.toUtf8().constData());
    return {std::move(lookup.secret), QString::fromStdString(lookup.error)};
}

FoundPassword find_password(const AccountsFile& file, const Account& account) {
    FoundPassword found;
    const QByteArray variable = password_variable(account.platform_key).toLatin1();
    // A variable set to empty text counts as unset, and the search goes on.
    if (const char* value = std::getenv(variable.constData()); value && *value) {
        found.password = Secret(value);
        found.source = PasswordSource::environment;
        return found;
    }
    SecretServiceAnswer answer = secret_service_password(account.platform_key, account.user);
    if (answer.password) {
        found.password = std::move(*answer.password);
        found.source = PasswordSource::secret_service;
        return found;
    }
    // Set whenever the Secret Service gave no password, even if the file supplies one below.
    found.secret_service_error = answer.error;
    if (!account.has_password_line || !file.error.isEmpty())
        return found;
    // Read again, and judged again: the file may have changed since.
    FileBytes content = read_whole(file.path);
    QList<Line> lines;
    QString error;
    // A file that has since become unreadable, open to others or malformed yields no password, and
    // the parse error is not reported.
    if (content.error == 0 && !group_or_other_access(content.status) &&
        parse_lines(content.bytes, &lines, &error)) {
        bool in_section = false;
        for (const Line& line : lines) {
            // Section lines switch the flag on and off, so another platform's password line is
            // passed over.
            if (!line.section.isEmpty())
                in_section = QString::fromUtf8(line.section) == account.platform_key;
            else if (in_section && line.key == "password" && !line.value.isEmpty()) {
                // The search does not stop here, so of several password lines the last one with a
                // value wins.
                found.password = Secret(std::string_view(line.value.constData(),
                                                         static_cast<size_t>(line.value.size())));
                found.source = PasswordSource::accounts_file;
            }
        }
    }
    // Runs after a failed parse as well, as lines then holds what was read before the bad line.
    for (Line& line : lines)
        wipe(line.value);
    wipe(content.bytes);
    return found;
}

} // namespace quorvane
