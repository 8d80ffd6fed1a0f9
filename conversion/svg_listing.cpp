#include "conversion/svg_listing.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace quorvane {

namespace {

QString join(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

} // namespace

SvgListing list_svg_files(const QString& folder) {
    // readdir() rather than QDir: QDir sorts or filters in ways of its own,
    // and the listing must keep the system's order and say why it failed.
    SvgListing listing;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        listing.error = QString::fromLocal8Bit(std::strerror(errno));
        return listing;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) {
                listing.error = QString::fromLocal8Bit(std::strerror(errno));
                listing.svg_files.clear();
            }
            break;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        if (name.toLower().endsWith(QLatin1String(".svg")))
            listing.svg_files.append(join(folder, name));
    }
    ::closedir(dir);
    return listing;
}

QString output_root_for(const QString& folder) {
    return join(folder, QString::fromLatin1(output_root_name));
}

} // namespace quorvane
