#include "base/file_digest.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"
#include "base/unique_fd.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvane {

QString file_sha256(const QString& path, qint64* size) {
    const UniqueFd fd(::open(native_path(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        throw Failure(QStringLiteral("Cannot read ") + display_text(path) + QStringLiteral(": ") +
                      system_reason(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw Failure(QStringLiteral("Cannot read ") + display_text(path) +
                      QStringLiteral(": not a regular file"));
    // OpenSSL's digest uses the processor's SHA extensions where there are
    // some: several times Qt's own on large files.
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> hash(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
        throw Failure(QStringLiteral("SHA-256 is not available"));
    std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Failure(QStringLiteral("Cannot read ") + display_text(path) +
                          QStringLiteral(": ") + system_reason(errno));
        if (got == 0)
            break;
        EVP_DigestUpdate(hash.get(), buffer.data(), static_cast<size_t>(got));
        total += got;
    }
    if (size)
        *size = total;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(hash.get(), digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

} // namespace quorvane
