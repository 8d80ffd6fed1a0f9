#include "conversion/svg_listing.h"

#include "base/file_io.h"
#include "base/file_kind.h"
#include "base/native_path.h"

#include <cerrno>
#include <dirent.h>

namespace quorvane {

SvgListing list_svg_files(const QString& folder) {
    // readdir() rather than QDir: QDir sorts or filters in ways of its own,
    // and the listing must keep the system's order and say why it failed.
    SvgListing listing;
    DIR* dir = ::opendir(native_path(folder).constData());
    if (!dir) {
        listing.error = system_reason(errno);
        return listing;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) {
                listing.error = system_reason(errno);
                listing.svg_files.clear();
            }
            break;
        }
        // The name's own bytes are kept, whatever their encoding.
        const QString name = path_from_native(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        if (file_kind_of(name) == FileKind::svg)
            listing.svg_files.append(join_path(folder, name));
    }
    ::closedir(dir);
    return listing;
}

QString base_name_of(const QString& file_name) {
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return file_name;
    // A dot preceded only by dots (".svg", "..svg") begins no extension.
    for (qsizetype i = 0; i < dot; ++i) {
        if (file_name.at(i) != QLatin1Char('.'))
            return file_name.left(dot);
    }
    return file_name;
}

QString output_root_for(const QString& folder) {
    return join_path(folder, QString::fromLatin1(output_root_name));
}

} // namespace quorvane
