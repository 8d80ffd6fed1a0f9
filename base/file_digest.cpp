/*
 * Computes SHA-256 digests of files, either in one pass or alongside a sender's reads.
 * SendingReader keeps two offsets: where the sender reads next, and how far the digest has got.
 * The digest only moves forward without gaps, so a read past it first hashes what was skipped, and
 * a read behind it adds only the part not yet hashed. finish() hashes the remainder and comes
 * last, after the final read.
 */
#include "base/file_digest.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"
#include "base/unique_fd.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvane {

QString file_sha256(const QString& path, qint64* size) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the check of the file
    // type below then refuses it.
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
        // The size reported is the number of bytes hashed, not what fstat said, so it fits the
        // digest even if the file changes meanwhile.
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

// Defined here because the header only forward-declares OpenSSL's type.
void SendingReader::HashFree::operator()(evp_md_ctx_st* hash) const {
    EVP_MD_CTX_free(hash);
}

SendingReader::SendingReader(const QString& path, qint64 size)
    : path_(path), size_(size),
      fd_(::open(native_path(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    if (!fd_)
        throw Failure(QStringLiteral("Cannot read ") + display_text(path) + QStringLiteral(": ") +
                      system_reason(errno));
    hash_.reset(EVP_MD_CTX_new());
    if (!hash_ || EVP_DigestInit_ex(hash_.get(), EVP_sha256(), nullptr) != 1)
        throw Failure(QStringLiteral("SHA-256 is not available"));
}

// Extends the digest from hashed_ to end. pread takes its own offset, so the sender's position is
// untouched. True also when the file ends first, which short_ records; false only for a read
// error, with errno left for the caller.
bool SendingReader::_hash_up_to(qint64 end) {
    std::vector<char> buffer(1 << 16);
    while (hashed_ < end && !short_) {
        const ssize_t got = ::pread(
            fd_.get(), buffer.data(),
            std::size_t(std::min<qint64>(qint64(buffer.size()), end - hashed_)), off_t(hashed_));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            short_ = true;
        EVP_DigestUpdate(hash_.get(), buffer.data(), std::size_t(got));
        hashed_ += got;
    }
    return true;
}

qint64 SendingReader::read(char* buffer, qint64 length) {
    // A position at or past size_ leaves zero or less here, which reads as the end.
    length = std::min(length, size_ - position_);
    if (length <= 0)
        return 0;
    // What lies before the position and was never read is hashed first.
    if (position_ > hashed_ && !_hash_up_to(position_))
        return -1;
    ssize_t got;
    do {
        got = ::pread(fd_.get(), buffer, std::size_t(length), off_t(position_));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return -1;
    if (got == 0)
        short_ = true;
    // Bytes read again (the sender went back) were hashed the first time.
    if (position_ + got > hashed_ && position_ <= hashed_) {
        // Only the tail of the buffer is new. With hashed_ at 100, a read of 80 bytes from 60
        // reaches 140, so fresh is 40 and the last 40 bytes are hashed. The condition also fails
        // when the file ended before the position, as hashing then would leave a gap.
        const qint64 fresh = position_ + got - hashed_;
        EVP_DigestUpdate(hash_.get(), buffer + (got - fresh), std::size_t(fresh));
        hashed_ += fresh;
    }
    position_ += got;
    return got;
}

SendingReader::Read SendingReader::finish() {
    if (!_hash_up_to(size_))
        throw Failure(QStringLiteral("Cannot read ") + display_text(path_) + QStringLiteral(": ") +
                      system_reason(errno));
    Read read;
    char beyond = 0;
    // One byte read at offset size_ shows whether the file goes on; it is not hashed.
    read.longer = ::pread(fd_.get(), &beyond, 1, off_t(size_)) == 1;
    // A digest of fewer bytes than promised would pass for the whole, so the hash stays empty.
    // short_ is never reset: one read that met the end early is enough.
    if (short_ || hashed_ != size_)
        return read;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash_.get(), digest, &length) != 1)
        throw Failure(QStringLiteral("SHA-256 is not available"));
    read.sha256 = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
    return read;
}

} // namespace quorvane
