#pragma once

#include "base/unique_fd.h"

#include <QString>
#include <QtGlobal>

#include <memory>

struct evp_md_ctx_st; // OpenSSL's EVP_MD_CTX

namespace quorvane {

// The lower-case hex SHA-256 of a regular file, and its size. Throws Failure.
QString file_sha256(const QString& path, qint64* size = nullptr);

// Reads a file for sending and hashes the bytes as they are read, so that
// what was sent is known, not what the file held earlier or holds later.
// Reads go wherever the sender asks (a resume starts past the beginning, a
// sender may go back); every byte from the start is hashed once, in order,
// those the sender skipped read for the hash alone. Never reads past size.
class SendingReader {
  public:
    // Throws Failure when the file cannot be opened.
    SendingReader(const QString& path, qint64 size);
    SendingReader(const SendingReader&) = delete;
    SendingReader& operator=(const SendingReader&) = delete;

    // Up to length bytes at the position; 0 at size or at the file's end,
    // -1 on a read error (errno says why).
    qint64 read(char* buffer, qint64 length);
    void seek(qint64 position) { position_ = position; }
    // Whether a read met the file's end before size.
    bool ended_early() const { return short_; }

    struct Read {
        QString sha256;      // of the bytes 0 to size, as read; empty when fewer were there
        bool longer = false; // the file held more than size
    };
    // Hashes what was not read yet, up to size. Throws Failure on a read error.
    Read finish();

  private:
    bool _hash_up_to(qint64 end);

    struct HashFree {
        void operator()(evp_md_ctx_st* hash) const;
    };

    QString path_;
    qint64 size_;
    UniqueFd fd_;
    std::unique_ptr<evp_md_ctx_st, HashFree> hash_;
    qint64 position_ = 0;
    qint64 hashed_ = 0;
    bool short_ = false;
};

} // namespace quorvane
