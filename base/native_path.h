#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace quorvane {

// Paths travel through the program as QString, yet a file name is a string of
// bytes that need not be UTF-8 (an old archive unpacks "caf\xe9.svg"). Such a
// byte is kept as one lone surrogate U+DC80..U+DCFF, which valid UTF-8 never
// decodes to, so that native_path() gives back the name's own bytes. Every
// file operation goes through native_path(); every text a person reads goes
// through display_text().

// Decodes a path from the system: UTF-8, each byte outside a valid sequence kept.
QString path_from_native(QByteArrayView bytes);

// The bytes to hand to the system for a path made by path_from_native.
QByteArray native_path(QStringView path);

// Whether the bytes of path are valid UTF-8 (no byte was kept as a surrogate).
bool is_valid_utf8(QStringView path);

// Text as a person reads it: each kept byte shown as the character it is in
// Windows-1252, the usual encoding of such names, or U+FFFD where that has none.
QString display_text(QStringView text);

// display_text with every control character (C0, DEL, C1) written as \xNN, so
// that text from outside (a file name, a server's reply) cannot move the
// cursor, clear the screen or print over what a terminal shows.
QString terminal_text(QStringView text);

// terminal_text with each byte that is not UTF-8 written as \xNN as well
// ("caf\xe9.eps"), so that a name shows as what it is, one name never
// looking like another.
QString escaped_text(QStringView text);

// The last component of a path.
QString file_name_of(const QString& path);

// The path without its last component ("/" for a file at the root, "." for none).
QString folder_of(const QString& path);

// The folder joined with one name.
QString join_path(const QString& folder, const QString& name);

// The path made absolute against the working directory; nothing is resolved.
QString absolute_path(const QString& path);

// The canonical form of an existing path (symlinks resolved), or an empty string.
QString canonical_path(const QString& path);

} // namespace quorvane
