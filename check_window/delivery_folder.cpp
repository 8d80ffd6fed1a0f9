/*
 * Finds the folder to check from a path by looking for an output root below it, then by comparing
 * its own name and its parent's with the output root's; source_folder_for steps from an output
 * root up to the folder that holds it.
 */
#include "check_window/delivery_folder.h"

#include "conversion/svg_listing.h"

#include <QDir>
#include <QFileInfo>

namespace quorvane {

QString delivery_folder_for(const QString& path) {
    const QFileInfo given(path);
    // A path that does not exist is taken as a folder. cleanPath drops a trailing slash, which
    // would leave fileName() empty below.
    QString folder = QDir::cleanPath(given.isDir() || !given.exists() ? given.absoluteFilePath()
                                                                      : given.absolutePath());
    if (QFileInfo(output_root_for(folder)).isDir())
        return folder;
    // A platform folder lies one level below the output root.
    QString walk = folder;
    for (int up = 0; up < 2; ++up) {
        if (QFileInfo(walk).fileName() == QLatin1String(output_root_name))
            return walk;
        const QString parent = QFileInfo(walk).path();
        if (parent == walk)
            break;
        walk = parent;
    }
    return folder;
}

QString source_folder_for(const QString& delivery_folder) {
    const QFileInfo given(delivery_folder);
    // A folder that has the output root's name but holds an output root is itself the converted
    // folder, so it is returned unchanged.
    if (given.fileName() == QLatin1String(output_root_name) &&
        !QFileInfo(output_root_for(delivery_folder)).isDir())
        return given.path();
    return delivery_folder;
}

} // namespace quorvane
