#include "writers/file_io.h"

#include "writers/failure.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

// New files get the permissions an ordinary create would give them (0666 less
// the umask), not the 0600 of a temporary. The umask is read without changing it.
mode_t output_file_mode() {
    static const mode_t mode = [] {
        mode_t mask = 022;
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, status)) {
                unsigned value = 0;
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    mask = static_cast<mode_t>(value);
                    break;
                }
            }
            std::fclose(status);
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

QString system_reason(int error_number) { return QString::fromLocal8Bit(std::strerror(error_number)); }

// Closes a descriptor on every path out of a scope.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

QByteArray read_source_file(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Failure(QStringLiteral("Cannot open %1: %2").arg(path, system_reason(errno)));
    FdCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw Failure(QStringLiteral("Cannot read %1: %2").arg(path, system_reason(errno)));
    if (!S_ISREG(info.st_mode))
        throw Failure(QStringLiteral("Cannot read %1: not a regular file").arg(path));

    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Failure(QStringLiteral("Cannot read %1: %2").arg(path, system_reason(errno)));
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

AtomicOutput::AtomicOutput(QString final_path) : final_path_(std::move(final_path)) {
    const QFileInfo info(final_path_);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // A short name, so that a final name at the file system's length limit
    // still has room for its temporary.
    QByteArray pattern =
        QFile::encodeName(info.path() + QStringLiteral("/.qv-XXXXXX") + suffix);
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(QFile::encodeName(suffix).size()),
                               O_CLOEXEC);
    if (fd < 0)
        throw Failure(QStringLiteral("Cannot create %1: %2").arg(final_path_, system_reason(errno)));
    ::fchmod(fd, output_file_mode());
    ::close(fd);
    temp_path_ = QFile::decodeName(pattern);
}

AtomicOutput::~AtomicOutput() {
    if (!committed_)
        ::unlink(QFile::encodeName(temp_path_).constData());
}

void AtomicOutput::commit() {
    // rename() replaces whatever stands at the final path, a symlink included,
    // without following it.
    if (::rename(QFile::encodeName(temp_path_).constData(),
                 QFile::encodeName(final_path_).constData()) != 0)
        throw Failure(QStringLiteral("Cannot write %1: %2").arg(final_path_, system_reason(errno)));
    committed_ = true;
}

void write_file_atomically(const QString& path, const QByteArray& bytes) {
    AtomicOutput output(path);
    const QByteArray native = QFile::encodeName(output.temp_path());
    const int fd = ::open(native.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw Failure(QStringLiteral("Cannot write %1: %2").arg(path, system_reason(errno)));
    FdCloser closer{fd};
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, data, static_cast<size_t>(left));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw Failure(QStringLiteral("Cannot write %1: %2").arg(path, system_reason(errno)));
        }
        data += put;
        left -= put;
    }
    closer.fd = -1;
    if (::close(fd) != 0)
        throw Failure(QStringLiteral("Cannot write %1: %2").arg(path, system_reason(errno)));
    output.commit();
}

void make_directories(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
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
        throw Failure(QStringLiteral("Cannot create directory %1: %2")
                          .arg(QFile::decodeName(prefix),
                               system_reason(error == EEXIST ? ENOTDIR : error)));
    }
}

void check_writable_directory(const QString& path) {
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0)
        throw Failure(QStringLiteral("Cannot write to directory %1: %2").arg(path, system_reason(errno)));
}

bool entry_exists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString remove_entry(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        return {};
    return system_reason(errno);
}

} // namespace quorvane
