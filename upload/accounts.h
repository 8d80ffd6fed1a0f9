#pragma once

// The upload accounts: accounts.ini in the configuration folder
// ($XDG_CONFIG_HOME/quorvane, else ~/.config/quorvane), one section per
// platform key:
//
//   [shutterstock]
//   user = me@example.com
//   ; optional: the platform's published server stands unless these are given
//   host = ftps.shutterstock.com
//   port = 21
//   protocol = ftps          ; ftp (TLS tried first), ftps (TLS required) or sftp
//   remote_dir = incoming
//   ca_file = /path/ca.pem   ; replaces the system's CA bundle, never turns checks off
//   known_hosts = /path/known_hosts   ; SFTP; default ~/.ssh/known_hosts
//   password = ...           ; only when the file can be read by its owner alone
//
// The password is looked up in this order: the environment variable
// QUORVANE_PASSWORD_<KEY> (QUORVANE_PASSWORD_SHUTTERSTOCK), the Secret Service
// (attributes application=quorvane, platform=<key>, user=<user>) when a
// D-Bus session runs, then the file's password line.

#include "upload/secret.h"
#include "upload/upload_table.h"

#include <QList>
#include <QString>

#include <optional>

namespace quorvane {

struct Account {
    QString platform_key;
    QString user;
    QString host;                           // empty: the table's; IPv6 without brackets
    int port = 0;                           // 0: the table's, else the protocol's own
    std::optional<UploadProtocol> protocol; // unset: the table's
    std::optional<QString> remote_folder;   // unset: the table's
    QString ca_file;
    QString known_hosts;
    bool has_password_line = false;
    int line = 0; // where its section starts, for messages
};

struct AccountsFile {
    QString path;
    bool exists = false;
    QString error; // set: the file is refused or unreadable; nothing in it is used
    QList<Account> accounts;

    const Account* find(const QString& platform_key) const;
};

// $XDG_CONFIG_HOME/quorvane/accounts.ini (or ~/.config/quorvane/accounts.ini).
QString accounts_file_path();

// Reads the file. A file with a password line that its group or others may
// read is refused as a whole (error set), as is one that cannot be parsed.
// A missing file is no error (exists false, no accounts).
AccountsFile read_accounts(const QString& path);

// Where a password was found.
enum class PasswordSource { none, environment, secret_service, accounts_file };
const char* password_source_text(PasswordSource source);

struct FoundPassword {
    Secret password;
    PasswordSource source = PasswordSource::none;
    // Why the Secret Service could not be asked, when it could not; the
    // lookup then goes on to accounts.ini.
    QString secret_service_error;
};

// Looks the account's password up, in the order above. The file's password
// line is read again here, only now, and only from a file read_accounts took.
FoundPassword find_password(const AccountsFile& file, const Account& account);

// QUORVANE_PASSWORD_<KEY>.
QString password_variable(const QString& platform_key);

// The Secret Service lookup alone. Returns nothing, at once, when no D-Bus
// session bus is there, and gives up after a few seconds when the service
// does not answer. error: why the lookup failed, empty when it did not.
struct SecretServiceAnswer {
    std::optional<Secret> password;
    QString error;
};
SecretServiceAnswer secret_service_password(const QString& platform_key, const QString& user);

} // namespace quorvane
