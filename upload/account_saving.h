#pragma once

// Writing one platform's section of accounts.ini, for the window's Accounts
// dialog. The rest of the file stays as it was, line for line, comments and
// other sections' password lines included.

#include "upload/accounts.h"

#include <optional>

namespace quorvane {

// The section's lines as read_accounts takes them back ("[key]", user, and
// each setting that is set). Throws Failure for a value that a line cannot
// hold (a line break, a NUL).
QByteArray account_section_text(const Account& account);

// Puts account's section into the accounts file at path (replacing the
// section of its platform key, or added at the end), never with a password
// line of its own: one the section had stays only when keep_password_line.
// The file lands whole or not at all, at mode 0600 from its first byte, in a
// folder made at 0700 when missing; what is written is read back through
// read_accounts first, so that nothing the upload would refuse replaces the
// file. Throws Failure, the file unchanged.
void save_account(const QString& path, const Account& account, bool keep_password_line);

} // namespace quorvane

namespace quorvane {

// Keeps the password of platform_key's user in the Secret Service, where the
// upload looks it up. Returns why it could not, or an empty text.
QString store_password(const QString& platform_key, const QString& user, const Secret& password);

} // namespace quorvane

namespace quorvane {

// The account as read_accounts would take it back from its section (a host
// in brackets unwrapped), or nothing and the reason in error, which names the
// setting that is wrong. Writes nothing but a private temporary.
std::optional<Account> checked_account(const Account& account, QString* error);

} // namespace quorvane
