#pragma once

#include <QString>

#include <memory>

class QTemporaryDir;

namespace quorvane {

// A path the program may remove or rename over: one it made itself. It is
// made only where the program creates the file (a temporary created
// exclusively, a link of its own) or names it inside a folder that is its own
// (the output root, its temporary folder), never from a path it was handed (a
// folder, a source, a sheet): such a path has no way to reach a removal.
// Reading it is free: it converts to the path it names.
class OwnedPath {
  public:
    const QString& path() const { return path_; }
    operator const QString&() const { return path_; } // NOLINT: reading is free
    bool operator==(const OwnedPath&) const = default;

    // A file the user has the program write at a name of theirs, whole and
    // at once (the metadata sheet they edit, their accounts file): written
    // atomically over itself, never removed.
    static OwnedPath document_saved_for_user(QString path) { return OwnedPath(std::move(path)); }

  private:
    explicit OwnedPath(QString path) : path_(std::move(path)) {}

    QString path_;

    friend class OutputRoot;
    friend class ScratchFolder;
    friend class AtomicOutput;
    friend class TemporaryFile;
    friend class SourceLink;
};

// Removes the file at path; the system's reason on failure, else empty.
QString remove_owned(const OwnedPath& path);

// The folder a run writes its outputs into: Microstock_Ready inside the
// chosen folder, or a folder of the program's own (a scratch folder). What
// it names inside is the program's: one platform folder, one file name.
class OutputRoot {
  public:
    explicit OutputRoot(QString folder) : folder_(std::move(folder)) {}

    const QString& path() const { return folder_; }
    QString platform_folder(const QString& platform_name) const;
    // A file of a platform folder. Throws Failure when either name is not a
    // single name (empty, ".", "..", or holding a "/").
    OwnedPath file(const QString& platform_name, const QString& file_name) const;

  private:
    QString folder_;
};

// A folder of the program's own in the system's temporary folder, removed
// with everything in it on destruction; what it names inside is the
// program's.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // False when the folder could not be made; error() says why.
    bool is_valid() const;
    QString error() const;
    QString path() const;
    // A name inside the folder; nothing is created. Throws Failure for a
    // name that is not a single name.
    OwnedPath file(const QString& name) const;

  private:
    std::unique_ptr<QTemporaryDir> folder_;
};

} // namespace quorvane
