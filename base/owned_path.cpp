/*
 * Builds the paths that the program may later remove or replace, and removes them. Names are
 * checked before they are joined to a folder, so the result lies directly in that folder; building
 * a path creates no file.
 */
#include "base/owned_path.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"

#include <QTemporaryDir>

#include <cerrno>
#include <unistd.h>

namespace quorvane {

namespace {

// A name that stays in the folder it is joined to.
void require_single_name(const QString& name) {
    // Without this, ".." or "a/b" would lead out of the folder or deeper into it.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')))
        throw Failure(QStringLiteral("not a file name of the program's own: ") + name);
}

} // namespace

QString remove_owned(const OwnedPath& path) {
    if (::unlink(native_path(path.path()).constData()) == 0)
        return {};
    return system_reason(errno);
}

QString OutputRoot::platform_folder(const QString& platform_name) const {
    require_single_name(platform_name);
    return join_path(folder_, platform_name);
}

OwnedPath OutputRoot::file(const QString& platform_name, const QString& file_name) const {
    // Only the file name is checked here; platform_folder checks the other.
    require_single_name(file_name);
    return OwnedPath(join_path(platform_folder(platform_name), file_name));
}

ScratchFolder::ScratchFolder()
    : folder_(std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                              QStringLiteral("/quorvane-scratch-XXXXXX"))) {}

// Defined here because the header only declares QTemporaryDir, and unique_ptr needs the complete
// type to delete it.
ScratchFolder::~ScratchFolder() = default;

bool ScratchFolder::is_valid() const {
    return folder_->isValid();
}

QString ScratchFolder::error() const {
    return folder_->errorString();
}

QString ScratchFolder::path() const {
    return folder_->path();
}

OwnedPath ScratchFolder::file(const QString& name) const {
    require_single_name(name);
    return OwnedPath(join_path(folder_->path(), name));
}

} // namespace quorvane
