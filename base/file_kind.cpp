/*
 * Matches a name against the extension of each listed kind in turn, taking the extensions from
 * file_kind_extension, so both directions share one table.
 */
#include "base/file_kind.h"

#include <cstring>

namespace quorvane {

namespace {

// file_kind_of tries only the kinds listed here, so a new kind needs an entry here as well as a
// case in file_kind_extension.
constexpr FileKind named_kinds[] = {FileKind::svg, FileKind::png, FileKind::jpeg, FileKind::eps,
                                    FileKind::zip};

// Whether name ends with extension (lower-case ASCII), letters compared
// without regard to ASCII case only.
bool ends_with_extension(const QString& name, const char* extension) {
    const auto length = static_cast<qsizetype>(std::strlen(extension));
    if (name.size() < length)
        return false;
    const qsizetype start = name.size() - length;
    for (qsizetype i = 0; i < length; ++i) {
        char16_t c = name.at(start + i).unicode();
        // Folding by hand keeps to A to Z; Unicode folding would also turn U+017F, the long s,
        // into "s" and take such a name for an SVG.
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != static_cast<unsigned char>(extension[i]))
            return false;
    }
    return true;
}

} // namespace

FileKind file_kind_of(const QString& name) {
    for (const FileKind kind : named_kinds) {
        if (ends_with_extension(name, file_kind_extension(kind)))
            return kind;
    }
    return FileKind::other;
}

const char* file_kind_extension(FileKind kind) {
    switch (kind) {
    case FileKind::svg:
        return ".svg";
    case FileKind::png:
        return ".png";
    case FileKind::jpeg:
        return ".jpg";
    case FileKind::eps:
        return ".eps";
    case FileKind::zip:
        return ".zip";
    case FileKind::other:
        break;
    }
    return "";
}

} // namespace quorvane
