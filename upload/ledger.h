#pragma once

// The ledger of what went where: one SQLite file in the state folder
// ($XDG_STATE_HOME/quorvane/uploads.sqlite, else ~/.local/state/quorvane).
// A row per file on a server (platform, host, user, remote path) with the
// size and SHA-256 of what was sent, so that a second run sends nothing that
// has not changed; and a row per temporary a run left on a server, with the
// digest of the file it holds part of, so that a rerun resumes it only for
// the same content. No password is ever written here.

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

struct sqlite3;

namespace quorvane {

// Where a file goes: the same file on another server or account is another row.
struct RemoteTarget {
    QString platform_key;
    QString host;
    int port = 0;
    QString user;
    QString remote_path; // the final name, with its folder
};

struct SentRecord {
    qint64 size = 0;
    QString sha256;
    QString sent_at; // ISO 8601, UTC
};

class Ledger {
  public:
    // $XDG_STATE_HOME/quorvane/uploads.sqlite (or ~/.local/state/quorvane/...).
    static QString default_path();

    enum class Access { read_write, read_only };

    // Opens (creating it and its folder when missing). Read only, the file
    // must exist, and nothing is written, created or changed: not the file,
    // its folder, or SQLite's side files. Throws Failure.
    explicit Ledger(const QString& path, Access access = Access::read_write);
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    const QString& path() const { return path_; }

    std::optional<SentRecord> sent(const RemoteTarget& target) const;
    // The file is on the server: its sent row, and its placed and partial
    // rows gone.
    void record_sent(const RemoteTarget& target, qint64 size, const QString& sha256);

    // A file about to be renamed into place (or sent under its final name).
    std::optional<SentRecord> placed(const RemoteTarget& target) const;
    void record_placed(const RemoteTarget& target, qint64 size, const QString& sha256);
    void forget_placed(const RemoteTarget& target);

    // Writes that land together or not at all (a pair's two rows): rolled
    // back when it goes uncommitted. Throws Failure.
    class Transaction {
      public:
        explicit Transaction(Ledger& ledger);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

      private:
        Ledger& ledger_;
        bool open_ = false;
    };

    // The digest of the file whose part the temporary of target holds.
    std::optional<QString> partial(const RemoteTarget& target) const;
    void record_partial(const RemoteTarget& target, const QString& sha256);
    void forget_partial(const RemoteTarget& target);

  private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    // Opens the database by name (a path's bytes, or a file: URI) with
    // flags; throws Failure naming path_.
    void _open(const QByteArray& name, int flags);

    QString path_;
    std::unique_ptr<sqlite3, Closer> db_;
};

} // namespace quorvane
