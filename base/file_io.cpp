#include "base/file_io.h"

#include "base/failure.h"
#include "base/native_path.h"

#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

constexpr std::size_t output_buffer_size = std::size_t{1} << 18;

// What the program's own files beside a source end with.
constexpr char source_temporary_suffix[] = ".source";

// "{what} {path}: {reason}", built so that nothing in the path is read as a placeholder.
QString path_failure(const char* what, const QString& path, const QString& reason) {
    return QLatin1String(what) + QLatin1Char(' ') + path + QStringLiteral(": ") + reason;
}

// The extension of a path's file name with its dot, or nothing.
QString extension_of(const QString& path) {
    const QString name = file_name_of(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot) : QString();
}

// prefix, six random characters and suffix.
QString random_name(const QString& prefix, const QString& suffix) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = prefix;
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int{sizeof letters} - 1)]);
    return name + suffix;
}

struct CreatedFile {
    QString path;
    UniqueFd fd; // holds the file's lock
};

// Creates a fresh file named prefix, six random characters and suffix, with
// 0666 so that the umask gives it the permissions of any new file (mkstemp's
// 0600 would not), and an exclusive lock held through the returned
// descriptor: a run's temporaries are locked while in use, so a later run
// tells a live one from a killed run's leftover. Where the system allows, the
// file is made nameless, locked, and only then linked under its name, so that
// no one ever sees it unlocked.
CreatedFile create_locked(const QString& prefix, const QString& suffix, const QString& for_path) {
    const QByteArray folder = native_path(folder_of(prefix + QLatin1Char('x')));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = random_name(prefix, suffix);
#if defined(O_TMPFILE)
        UniqueFd nameless(::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (nameless && ::flock(nameless.get(), LOCK_EX) == 0) {
            const QByteArray proc_path = "/proc/self/fd/" + QByteArray::number(nameless.get());
            if (::linkat(AT_FDCWD, proc_path.constData(), AT_FDCWD, native_path(name).constData(),
                         AT_SYMLINK_FOLLOW) == 0)
                return {name, std::move(nameless)};
            if (errno == EEXIST)
                continue;
        }
#endif
        UniqueFd fd(::open(native_path(name).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd) {
            ::flock(fd.get(), LOCK_EX);
            return {name, std::move(fd)};
        }
        if (errno != EEXIST)
            break;
    }
    throw Failure(path_failure("Cannot create", for_path, system_reason(errno)),
                  FailureKind::Output);
}

bool is_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool all_of(QByteArrayView text, bool (*test)(char)) {
    for (const char c : text) {
        if (!test(c))
            return false;
    }
    return true;
}

// The temporary of ours that name belongs to: name itself when it is prefix,
// six letters or digits and an optional extension; that temporary when name
// is one of it with the suffix of a library that rewrites it through a
// sibling (libzip's ".XXXXXX", Exiv2's process id); else nothing.
std::optional<QByteArray> temporary_owner(const QByteArray& name, const QByteArray& prefix) {
    if (!name.startsWith(prefix) || name.size() < prefix.size() + 6 ||
        !all_of(QByteArrayView(name).sliced(prefix.size(), 6), is_letter_or_digit))
        return std::nullopt;
    const qsizetype base_end = prefix.size() + 6;
    qsizetype owner_end = base_end;
    if (owner_end < name.size() && name.at(owner_end) == '.') {
        qsizetype end = owner_end + 1;
        while (end < name.size() && end - owner_end <= 4 && name.at(end) >= 'a' &&
               name.at(end) <= 'z')
            ++end;
        if (end - owner_end >= 2)
            owner_end = end;
    }
    const QByteArrayView suffix = QByteArrayView(name).sliced(owner_end);
    if (suffix.isEmpty())
        return name;
    const bool libzip =
        suffix.size() == 7 && suffix.front() == '.' && all_of(suffix.sliced(1), is_letter_or_digit);
    const bool exiv2 = owner_end > base_end && suffix.size() <= 10 &&
                       all_of(suffix, [](char c) { return c >= '0' && c <= '9'; });
    if (libzip || exiv2)
        return name.first(owner_end);
    return std::nullopt;
}

} // namespace

QString system_reason(int error_number) {
    return QString::fromLocal8Bit(std::strerror(error_number));
}

QByteArray read_source_file(const QString& path) {
    const UniqueFd fd(::open(native_path(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        throw Failure(path_failure("Cannot open", path, system_reason(errno)));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw Failure(path_failure("Cannot read", path, system_reason(errno)));
    if (!S_ISREG(info.st_mode))
        throw Failure(path_failure("Cannot read", path, QStringLiteral("not a regular file")));

    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Failure(path_failure("Cannot read", path, system_reason(errno)));
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

AtomicOutput::AtomicOutput(OwnedPath final_path)
    : final_path_(std::move(final_path)), temp_path_(QString()) {
    const QString suffix = extension_of(final_path_);
    // A short name, so that a final name at the file system's length limit
    // still has room for its temporary.
    CreatedFile created =
        create_locked(join_path(folder_of(final_path_), QString::fromLatin1(temporary_prefix)),
                      suffix, final_path_);
    temp_path_ = OwnedPath(created.path);
    lock_ = std::move(created.fd);
}

// The temporary goes first, then its lock.
AtomicOutput::~AtomicOutput() {
    if (!committed_)
        remove_owned(temp_path_);
}

void AtomicOutput::commit() {
    // rename() replaces whatever stands at the final path, a symlink included,
    // without following it.
    if (::rename(native_path(temp_path_.path()).constData(),
                 native_path(final_path_.path()).constData()) != 0)
        throw Failure(path_failure("Cannot write", final_path_, system_reason(errno)),
                      FailureKind::Output);
    committed_ = true;
}

void AtomicOutput::commit_without_replacing() {
    // link() fails where the final path exists, symlinks included; the
    // temporary's own name then goes with the destructor.
    if (::link(native_path(temp_path_.path()).constData(),
               native_path(final_path_.path()).constData()) != 0)
        throw Failure(path_failure("Cannot write", final_path_, system_reason(errno)),
                      FailureKind::Output);
    remove_owned(temp_path_);
    committed_ = true;
}

OutputFile::OutputFile(QString path) : path_(std::move(path)) {
    fd_.reset(::open(native_path(path_).constData(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd_)
        throw Failure(path_failure("Cannot write", path_, system_reason(errno)),
                      FailureKind::Output);
    buffer_.resize(output_buffer_size);
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (error_)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (used_ == buffer_.size() && !flush())
            return false;
        const std::size_t n = std::min(size, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, bytes, n);
        used_ += n;
        bytes += n;
        size -= n;
    }
    return true;
}

bool OutputFile::flush() {
    const unsigned char* data = buffer_.data();
    std::size_t left = used_;
    while (left > 0) {
        const ssize_t put = ::write(fd_.get(), data, left);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            return false;
        }
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    used_ = 0;
    return true;
}

QString OutputFile::error_reason() const {
    return system_reason(error_);
}

QString OutputFile::error_text() const {
    return path_failure("Cannot write", path_, error_reason());
}

void OutputFile::finish() {
    if (!error_)
        flush();
    if (!error_ && ::close(fd_.release()) != 0)
        error_ = errno;
    if (error_)
        throw Failure(error_text(), FailureKind::Output);
}

TemporaryFile::TemporaryFile(const char* suffix)
    : TemporaryFile(join_path(path_from_native(QFile::encodeName(QDir::tempPath())),
                              QString::fromLatin1(temporary_file_prefix)),
                    QString::fromLatin1(suffix),
                    QStringLiteral("a temporary file in ") +
                        path_from_native(QFile::encodeName(QDir::tempPath()))) {}

TemporaryFile::TemporaryFile(const QString& prefix, const QString& suffix, const QString& for_what)
    : path_(QString()) {
    CreatedFile created = create_locked(prefix, suffix, for_what);
    path_ = OwnedPath(created.path);
    lock_ = std::move(created.fd);
}

std::unique_ptr<TemporaryFile> TemporaryFile::beside_source(const QString& file) {
    return std::unique_ptr<TemporaryFile>(new TemporaryFile(
        join_path(folder_of(file), QString::fromLatin1(temporary_prefix)),
        QLatin1String(source_temporary_suffix), file + QLatin1String(source_temporary_suffix)));
}

TemporaryFile::~TemporaryFile() {
    remove_owned(path_);
}

void remove_orphaned_temporaries(const QString& folder, const char* prefix) {
    const QByteArray native_folder = native_path(folder);
    DIR* dir = ::opendir(native_folder.constData());
    if (!dir)
        return;
    const int dir_fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        const std::optional<QByteArray> owner = temporary_owner(name, prefix);
        if (!owner)
            continue;
        const UniqueFd fd(
            ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // A live run holds the lock of each temporary it uses; a library's
        // sibling of one lives as long as its owner is held.
        const UniqueFd owner_fd =
            *owner == name ? UniqueFd()
                           : UniqueFd(::openat(dir_fd, owner->constData(),
                                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const int lock_fd = *owner == name ? fd.get() : owner_fd.get();
        if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

SourceLink::SourceLink(const QString& target) {
    // Shared: several runs may hold one source; a sweep asks for it alone,
    // for an instant. Never waited for: a source some other program holds
    // gets its link unheld rather than a run that hangs.
    lock_.reset(::open(native_path(target).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (lock_ && ::flock(lock_.get(), LOCK_SH | LOCK_NB) != 0)
        lock_.reset();
    const QByteArray target_name = native_path(file_name_of(target));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString link =
            random_name(join_path(folder_of(target), QString::fromLatin1(temporary_prefix)),
                        QLatin1String(source_temporary_suffix));
        if (::symlink(target_name.constData(), native_path(link).constData()) == 0) {
            path_ = OwnedPath(link);
            return;
        }
        if (errno != EEXIST)
            return;
    }
}

SourceLink::~SourceLink() {
    if (path_)
        remove_owned(*path_);
}

void remove_orphaned_source_temporaries(const QString& folder) {
    const QByteArray native_folder = native_path(folder);
    DIR* dir = ::opendir(native_folder.constData());
    if (!dir)
        return;
    const int dir_fd = ::dirfd(dir);
    const QByteArray prefix(temporary_prefix);
    while (const dirent* entry = ::readdir(dir)) {
        // Exactly ".qv-", six letters or digits and ".source" (a link or a
        // resized copy) or ".csv" (a sheet being saved): the artist's own
        // files never go, whatever they are called.
        const QByteArray name(entry->d_name);
        const QByteArrayView suffix =
            QByteArrayView(name).sliced(std::min(name.size(), prefix.size() + 6));
        if ((suffix != source_temporary_suffix && suffix != ".csv") ||
            temporary_owner(name.chopped(suffix.size()), prefix) != name.chopped(suffix.size()))
            continue;
        struct stat info {};
        if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(info.st_mode) && suffix == source_temporary_suffix) {
            // Through the link: a live run holds its target; a link whose
            // target is gone is no one's.
            const UniqueFd target(
                ::openat(dir_fd, entry->d_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (!target || ::flock(target.get(), LOCK_EX | LOCK_NB) == 0)
                ::unlinkat(dir_fd, entry->d_name, 0);
        } else if (S_ISREG(info.st_mode)) {
            // A copy a live run draws from is held by its own lock.
            const UniqueFd copy(
                ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (copy && ::flock(copy.get(), LOCK_EX | LOCK_NB) == 0)
                ::unlinkat(dir_fd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

QList<FolderEntry> list_folder(const QString& folder) {
    DIR* dir = ::opendir(native_path(folder).constData());
    if (!dir)
        throw Failure(system_reason(errno));
    const int dir_fd = ::dirfd(dir);
    QList<std::pair<QByteArray, FolderEntry>> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            const int error = errno;
            ::closedir(dir);
            if (error != 0)
                throw Failure(system_reason(error));
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        FolderEntry listed;
        listed.name = path_from_native(name);
        struct stat info {};
        if (::fstatat(dir_fd, entry->d_name, &info, 0) == 0) {
            listed.type = S_ISREG(info.st_mode)   ? FolderEntry::Type::file
                          : S_ISDIR(info.st_mode) ? FolderEntry::Type::folder
                                                  : FolderEntry::Type::other;
        }
        entries.append({name, listed});
    }
    std::ranges::sort(entries, {}, &std::pair<QByteArray, FolderEntry>::first);
    QList<FolderEntry> sorted;
    sorted.reserve(entries.size());
    for (auto& [name, entry] : entries)
        sorted.append(std::move(entry));
    return sorted;
}

void copy_file_contents(const QString& from, const QString& to) {
    const UniqueFd in(::open(native_path(from).constData(), O_RDONLY | O_CLOEXEC));
    if (!in)
        throw Failure(path_failure("Cannot open", from, system_reason(errno)));
    const UniqueFd out(
        ::open(native_path(to).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!out)
        throw Failure(path_failure("Cannot write", to, system_reason(errno)), FailureKind::Output);
    for (;;) {
        const ssize_t copied =
            ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
        if (copied == 0)
            return;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            throw Failure(path_failure("Cannot write", to, system_reason(errno)),
                          FailureKind::Output);
        break; // no kernel copy between these two: by hand
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Failure(path_failure("Cannot read", from, system_reason(errno)));
        if (got == 0)
            return;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw Failure(path_failure("Cannot write", to, system_reason(errno)),
                              FailureKind::Output);
            done += put;
        }
    }
}

void write_file_atomically(const OwnedPath& path, const QByteArray& bytes) {
    AtomicOutput output(path);
    OutputFile file(output.temp_path());
    file.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    try {
        file.finish();
    } catch (const Failure&) {
        // The failure names the final path, not the temporary.
        throw Failure(path_failure("Cannot write", path, file.error_reason()), FailureKind::Output);
    }
    output.commit();
}

void make_directories(const QString& path) {
    const QByteArray native = native_path(path);
    // Walk down from the root, creating what is missing, so that the failure
    // names the component and the system's reason.
    for (qsizetype i = 1; i <= native.size(); ++i) {
        if (i < native.size() && native.at(i) != '/')
            continue;
        const QByteArray prefix = native.left(i);
        if (::mkdir(prefix.constData(), 0777) == 0)
            continue;
        const int error = errno;
        struct stat info {};
        if (::stat(prefix.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        throw Failure(path_failure("Cannot create directory", path_from_native(prefix),
                                   system_reason(error == EEXIST ? ENOTDIR : error)));
    }
}

void check_writable_directory(const QString& path) {
    if (::access(native_path(path).constData(), W_OK | X_OK) != 0)
        throw Failure(path_failure("Cannot write to directory", path, system_reason(errno)));
}

bool entry_exists(const QString& path) {
    struct stat info {};
    return ::lstat(native_path(path).constData(), &info) == 0;
}

} // namespace quorvane
