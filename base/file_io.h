#pragma once

#include "base/owned_path.h"
#include "base/unique_fd.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

// The program's own file operations. Paths are as native_path.h describes:
// every call here hands the system the path's own bytes.

namespace quorvane {

// The names of the program's temporaries: ".qv-" and six letters or digits
// beside an output (and its extension), "quorvane-" and six in the system's
// temporary folder. Each is locked while in use.
inline constexpr const char* temporary_prefix = ".qv-";
inline constexpr const char* temporary_file_prefix = "quorvane-";

// The system's wording of an errno value.
QString system_reason(int error_number);

// Reads a whole source file. Only regular files are read: the type is checked
// on a descriptor opened without blocking, so a FIFO or a device named like an
// SVG fails at once instead of hanging. Throws Failure with the system's reason.
QByteArray read_source_file(const QString& path);

// One entry of a folder, named by its own bytes (see native_path.h).
struct FolderEntry {
    enum class Type { file, folder, other };
    QString name;
    Type type = Type::other; // what the name leads to: symbolic links are followed
};

// The entries of a folder but "." and "..", in the byte order of their names.
// Throws Failure with the system's reason when the folder cannot be read.
QList<FolderEntry> list_folder(const QString& folder);

// A file the program writes itself lands atomically: the content goes to a
// fresh temporary sibling (created exclusively, so nothing is written through a
// symlink), which commit() renames over the final path. Until then the final
// path keeps its previous file, or nothing; an uncommitted temporary is removed.
class AtomicOutput {
  public:
    explicit AtomicOutput(OwnedPath final_path);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    const OwnedPath& final_path() const { return final_path_; }
    // The temporary sibling, ending with the final path's extension, so that
    // programs that go by the extension (Inkscape) write the right format.
    const OwnedPath& temp_path() const { return temp_path_; }

    // Renames the temporary over the final path. Throws Failure.
    void commit();
    // Puts the temporary at the final path only where nothing stands there,
    // in one step, so that a file made meanwhile is never replaced. Throws
    // Failure ("File exists" when something is there).
    void commit_without_replacing();

  private:
    OwnedPath final_path_;
    OwnedPath temp_path_;
    UniqueFd lock_;
    bool committed_ = false;
};

// A file the writers stream their output into. It is opened without following
// a symlink and truncated, and written through a buffer. The first write error
// is remembered (later writes are dropped) and reported by finish(), so that C
// callbacks can keep going without throwing.
class OutputFile {
  public:
    // Throws Failure with the system's reason.
    explicit OutputFile(QString path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const QString& path() const { return path_; }

    // False once any write has failed.
    bool write(const void* data, std::size_t size);
    bool failed() const { return error_ != 0; }
    // The system's reason for the remembered error.
    QString error_reason() const;
    // "Cannot write <path>: <reason>" for the remembered error.
    QString error_text() const;

    // Flushes and closes. Throws Failure on any write error.
    void finish();

  private:
    bool flush();

    QString path_;
    UniqueFd fd_;
    std::vector<unsigned char> buffer_;
    std::size_t used_ = 0;
    int error_ = 0;
};

// A file in the system's temporary folder named "quorvane-", six random
// characters and suffix, created empty and locked; removed on destruction.
class TemporaryFile {
  public:
    // Throws Failure.
    explicit TemporaryFile(const char* suffix);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // One beside file instead, named ".qv-", six random characters and
    // ".source": what file refers to by relative paths resolves from it.
    // Throws Failure.
    static std::unique_ptr<TemporaryFile> beside_source(const QString& file);

    const OwnedPath& path() const { return path_; }

  private:
    TemporaryFile(const QString& prefix, const QString& suffix, const QString& for_what);

    OwnedPath path_;
    UniqueFd lock_;
};

// Removes from folder the temporaries named prefix and six letters or digits
// (and an extension) that no live run holds: what a killed run left behind.
// A library's sibling of one (libzip's "<temporary>.XXXXXX", Exiv2's
// "<temporary><pid>") goes with it, unless a live run holds its owner. Only
// for the program's own folders: the output root's platform folders and the
// system's temporary folder.
void remove_orphaned_temporaries(const QString& folder, const char* prefix);

// A symbolic link beside target, ".qv-", six random characters and
// ".source", that points to target's own name, for a program that cannot
// open target by its own name. While it lives, target is held with a shared
// lock, taken before the link exists: remove_orphaned_source_links leaves
// the link to its run, and takes it once a killed run left it. Removed on
// destruction. path() is empty when no link could be made.
class SourceLink {
  public:
    explicit SourceLink(const QString& target);
    ~SourceLink();
    SourceLink(const SourceLink&) = delete;
    SourceLink& operator=(const SourceLink&) = delete;

    const QString& path() const { return path_ ? path_->path() : no_path_; }

  private:
    std::optional<OwnedPath> path_;
    UniqueFd lock_;
    static inline const QString no_path_;
};

// Removes from a folder of sources what a killed run left there: the
// SourceLink links, the TemporaryFile::beside_source copies and the
// metadata sheet's temporaries (".qv-" and six letters or digits, then
// ".source" or ".csv") that no live run holds. Nothing else of the folder is
// ever removed.
void remove_orphaned_source_temporaries(const QString& folder);

// Replaces the content of the existing file to with that of from, in the
// kernel where it can. Throws Failure with the system's reason.
void copy_file_contents(const QString& from, const QString& to);

// Writes bytes to path through an AtomicOutput. Throws Failure.
void write_file_atomically(const OwnedPath& path, const QByteArray& bytes);

// Creates a folder with any missing parents; an existing folder is no failure,
// anything else standing there is. Throws Failure with the system's reason.
void make_directories(const QString& path);

// Throws Failure with the system's reason unless the folder can be written.
void check_writable_directory(const QString& path);

// Whether a file-system entry exists at path (a dangling symlink counts).
bool entry_exists(const QString& path);

} // namespace quorvane
