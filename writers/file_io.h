#pragma once

#include <QByteArray>
#include <QString>

namespace quorvane {

// Reads a whole source file. Only regular files are read: the type is checked
// on a descriptor opened without blocking, so a FIFO or a device named like an
// SVG fails at once instead of hanging. Throws Failure with the system's reason.
QByteArray read_source_file(const QString& path);

// A file the program writes itself lands atomically: the content goes to a
// fresh temporary sibling (created exclusively, so nothing is written through a
// symlink), which commit() renames over the final path. Until then the final
// path keeps its previous file, or nothing; an uncommitted temporary is removed.
class AtomicOutput {
public:
    explicit AtomicOutput(QString final_path);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    const QString& final_path() const { return final_path_; }
    // The temporary sibling, ending with the final path's extension, so that
    // programs that go by the extension (Inkscape) write the right format.
    const QString& temp_path() const { return temp_path_; }

    // Renames the temporary over the final path. Throws Failure.
    void commit();

private:
    QString final_path_;
    QString temp_path_;
    bool committed_ = false;
};

// Writes bytes to path through an AtomicOutput. Throws Failure.
void write_file_atomically(const QString& path, const QByteArray& bytes);

// Creates a folder with any missing parents; an existing folder is no failure,
// anything else standing there is. Throws Failure with the system's reason.
void make_directories(const QString& path);

// Throws Failure with the system's reason unless the folder can be written.
void check_writable_directory(const QString& path);

// Whether a file-system entry exists at path (a dangling symlink counts).
bool entry_exists(const QString& path);

// Removes the entry at path; returns the system's reason on failure, else empty.
QString remove_entry(const QString& path);

} // namespace quorvane
