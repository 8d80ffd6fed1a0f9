/*
 * Keeps three SQLite tables, sent, placed and partial, each keyed by the same five columns that
 * make up a RemoteTarget. The Ledger constructor prepares the file and its tables for writing, or
 * opens an existing file for reading only. The methods then each prepare a short-lived Statement,
 * bind the target to parameters 1 to 5 and step it. Failed SQLite calls surface as a Failure
 * carrying SQLite's message, except in a rollback, which stays silent. Writes that belong together
 * are wrapped in a Transaction, which may nest.
 */
#include "upload/ledger.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"

#include <QDir>

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

// Must run before another call on the same connection, since sqlite3_errmsg describes the latest
// one. A null db means SQLite could not even allocate the handle, hence the fixed text.
[[noreturn]] void fail(sqlite3* db, const QString& what) {
    throw Failure(QStringLiteral("upload ledger: ") + what + QStringLiteral(": ") +
                  QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory"));
}

// One prepared statement; parameters are only ever bound, never spliced in.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        // When this throws, the destructor does not run, but nothing leaks: SQLite leaves the
        // statement null on a failed prepare.
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            fail(db, QStringLiteral("cannot prepare a statement"));
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const QString& text) {
        const QByteArray bytes = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy; bytes is gone when this method returns,
        // well before step runs.
        check(sqlite3_bind_text(statement_, index, bytes.constData(),
                                static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, qint64 value) {
        check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    // Fixes the numbering the queries rely on: ?1 to ?5 are the target in this order, so a query's
    // own values start at ?6.
    Statement& bind_target(const RemoteTarget& target) {
        return bind(1, target.platform_key)
            .bind(2, target.host)
            .bind(3, static_cast<qint64>(target.port))
            .bind(4, target.user)
            .bind(5, target.remote_path);
    }
    // True while there is a row.
    bool step() {
        const int status = sqlite3_step(statement_);
        if (status == SQLITE_ROW)
            return true;
        // Anything but a row or a normal end throws, including a database still locked when the
        // busy timeout runs out.
        if (status != SQLITE_DONE)
            fail(db_, QStringLiteral("a statement failed"));
        return false;
    }
    QString text(int column) const {
        // SQLite's pointer holds only until the next step or finalize, so the text is copied out
        // here. An SQL NULL becomes a null QString.
        const auto* bytes = sqlite3_column_text(statement_, column);
        return bytes ? QString::fromUtf8(reinterpret_cast<const char*>(bytes)) : QString();
    }
    qint64 integer(int column) const { return sqlite3_column_int64(statement_, column); }

  private:
    void check(int status) {
        if (status != SQLITE_OK)
            fail(db_, QStringLiteral("cannot bind a parameter"));
    }
    // Borrowed from the Ledger, for error messages and never closed here.
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

void execute(sqlite3* db, const char* sql) {
    Statement statement(db, sql);
    while (statement.step()) {
    }
}

QString home_folder() {
    const char* home = std::getenv("HOME");
    return home && *home ? path_from_native(home) : QDir::homePath();
}

} // namespace

void Ledger::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

QString Ledger::default_path() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored: "state" falls back to ~/.local/state, while "/var/me"
    // gives /var/me/quorvane/uploads.sqlite.
    const QString base = state && *state == '/' ? path_from_native(state)
                                                : home_folder() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/quorvane/uploads.sqlite");
}

void Ledger::_open(const QByteArray& name, int flags) {
    sqlite3* db = nullptr;
    const int status = sqlite3_open_v2(
        name.constData(), &db, flags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Taken over before the status is checked, because SQLite usually hands back a handle even
    // when opening fails. It must be closed, and fail reads its message from it.
    db_.reset(db);
    if (status != SQLITE_OK)
        fail(db, QStringLiteral("cannot open ") + display_text(path_));
    // Another process holding the lock is waited for up to 10 seconds before a statement fails as
    // busy.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_extended_result_codes(db, 1);
}

Ledger::Ledger(const QString& path, Access access) : path_(path) {
    if (access == Access::read_only) {
        // With no write-ahead log beside it, no other run is writing: the
        // file is read as it stands, without the lock files SQLite would
        // otherwise create. With one, that run's files are there already.
        const bool live_writer = entry_exists(path + QStringLiteral("-wal"));
        // The path's own bytes, each outside the plain ones as %XX.
        QByteArray uri = "file:";
        // Escaping keeps a '?', '#' or '%' in the path from being read as URI syntax: '?' becomes
        // %3F. The padding matters for bytes below 16, so a newline gives %0A and not %A. The cast
        // to unsigned char is needed because isalnum is undefined for negative values.
        for (const char c : native_path(path)) {
            if (std::isalnum(static_cast<unsigned char>(c)) || QByteArrayView("/._-~").contains(c))
                uri += c;
            else
                uri += '%' + QByteArray::number(static_cast<unsigned char>(c), 16)
                                 .rightJustified(2, '0')
                                 .toUpper();
        }
        uri += live_writer ? "?mode=ro" : "?immutable=1";
        _open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        // No table is created on this path, so a query on a file that lacks its table throws when
        // it is prepared.
        return;
    }
    // What was sent where, and as whom, is the user's own business.
    const QString folder = folder_of(path);
    make_directories(folder);
    // Applied to a folder that already existed as well, so looser permissions are tightened at
    // each opening for writing.
    if (::chmod(native_path(folder).constData(), 0700) != 0)
        throw Failure(QStringLiteral("upload ledger: cannot make %1 private: %2")
                          .arg(display_text(folder), system_reason(errno)));
    {
        // The file is created here, ahead of SQLite, so that it starts out with mode 0600 and not
        // SQLite's wider default. O_NOFOLLOW makes a symbolic link as the last path component
        // fail.
        const int fd =
            ::open(native_path(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw Failure(QStringLiteral("upload ledger: cannot open %1: %2")
                              .arg(display_text(path), system_reason(errno)));
        // The mode given to open counts only for a new file; this narrows one that was already
        // there.
        const bool private_file = ::fchmod(fd, 0600) == 0;
        // Saved because close may overwrite errno before the message is built.
        const int saved = errno;
        ::close(fd);
        if (!private_file)
            throw Failure(QStringLiteral("upload ledger: cannot make %1 private: %2")
                              .arg(display_text(path), system_reason(saved)));
    }
    _open(native_path(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* db = db_.get();
    execute(db, "PRAGMA journal_mode=WAL");
    // The key includes the port, so the same path on ports 21 and 2121 makes two rows. IF NOT
    // EXISTS leaves an older table as it is: a column added here would not reach existing files.
    execute(db, "CREATE TABLE IF NOT EXISTS sent ("
                " platform TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL,"
                " user TEXT NOT NULL, remote_path TEXT NOT NULL,"
                " size INTEGER NOT NULL, sha256 TEXT NOT NULL, sent_at TEXT NOT NULL,"
                " PRIMARY KEY (platform, host, port, user, remote_path))");
    execute(db, "CREATE TABLE IF NOT EXISTS partial ("
                " platform TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL,"
                " user TEXT NOT NULL, remote_path TEXT NOT NULL, sha256 TEXT NOT NULL,"
                " PRIMARY KEY (platform, host, port, user, remote_path))");
    execute(db, "CREATE TABLE IF NOT EXISTS placed ("
                " platform TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL,"
                " user TEXT NOT NULL, remote_path TEXT NOT NULL,"
                " size INTEGER NOT NULL, sha256 TEXT NOT NULL, placed_at TEXT NOT NULL,"
                " PRIMARY KEY (platform, host, port, user, remote_path))");
}

// When Transactions nest, the savepoints share one name and SQLite takes the innermost match, so
// they must end in reverse order of opening, as scopes do.
Ledger::Transaction::Transaction(Ledger& ledger) : ledger_(ledger) {
    // A savepoint nests: a pair's rows and each row's own writes.
    execute(ledger_.db_.get(), "SAVEPOINT ledger_write");
    open_ = true;
}

Ledger::Transaction::~Transaction() {
    // ROLLBACK TO undoes the writes but keeps the savepoint, so RELEASE must follow to end it.
    // sqlite3_exec runs both and, unlike execute, does not throw, which a destructor must not do.
    if (open_)
        sqlite3_exec(ledger_.db_.get(), "ROLLBACK TO ledger_write; RELEASE ledger_write", nullptr,
                     nullptr, nullptr);
}

void Ledger::Transaction::commit() {
    // Releasing an inner savepoint only merges its writes into the outer one; the outermost
    // release commits. If this throws, open_ stays true and the destructor rolls back.
    execute(ledger_.db_.get(), "RELEASE ledger_write");
    open_ = false;
}

Ledger::~Ledger() = default;

std::optional<SentRecord> Ledger::sent(const RemoteTarget& target) const {
    Statement statement(db_.get(), "SELECT size, sha256, sent_at FROM sent WHERE platform = ?1 "
                                   "AND host = ?2 AND port = ?3 AND user = ?4 AND "
                                   "remote_path = ?5");
    statement.bind_target(target);
    // The five bound columns are the whole primary key, so there is at most one row and one step
    // is enough.
    if (!statement.step())
        return std::nullopt;
    return SentRecord{statement.integer(0), statement.text(1), statement.text(2)};
}

void Ledger::record_sent(const RemoteTarget& target, qint64 size, const QString& sha256) {
    Statement statement(db_.get(),
                        "INSERT INTO sent (platform, host, port, user, remote_path, size, "
                        "sha256, sent_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                        "ON CONFLICT (platform, host, port, user, remote_path) DO UPDATE SET "
                        "size = excluded.size, sha256 = excluded.sha256, "
                        "sent_at = excluded.sent_at");
    // The new sent row and the two deletions land together. An exception from any of them leaves
    // all three tables as they were, and inside a caller's Transaction they also wait for its
    // commit.
    Transaction transaction(*this);
    statement.bind_target(target).bind(6, size).bind(7, sha256).bind(
        8, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    statement.step();
    forget_placed(target);
    forget_partial(target);
    transaction.commit();
}

std::optional<SentRecord> Ledger::placed(const RemoteTarget& target) const {
    Statement statement(db_.get(), "SELECT size, sha256, placed_at FROM placed WHERE "
                                   "platform = ?1 AND host = ?2 AND port = ?3 AND user = ?4 AND "
                                   "remote_path = ?5");
    statement.bind_target(target);
    if (!statement.step())
        return std::nullopt;
    return SentRecord{statement.integer(0), statement.text(1), statement.text(2)};
}

// A second call for the same target replaces size, digest and time in the one row. Being a single
// statement, it is atomic without a Transaction.
void Ledger::record_placed(const RemoteTarget& target, qint64 size, const QString& sha256) {
    Statement statement(db_.get(),
                        "INSERT INTO placed (platform, host, port, user, remote_path, size, "
                        "sha256, placed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                        "ON CONFLICT (platform, host, port, user, remote_path) DO UPDATE SET "
                        "size = excluded.size, sha256 = excluded.sha256, "
                        "placed_at = excluded.placed_at");
    statement.bind_target(target).bind(6, size).bind(7, sha256).bind(
        8, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    statement.step();
}

// Deleting a row that is not there is no error, so record_sent can call this without looking
// first.
void Ledger::forget_placed(const RemoteTarget& target) {
    Statement statement(db_.get(), "DELETE FROM placed WHERE platform = ?1 AND host = ?2 AND "
                                   "port = ?3 AND user = ?4 AND remote_path = ?5");
    statement.bind_target(target);
    statement.step();
}

std::optional<QString> Ledger::partial(const RemoteTarget& target) const {
    Statement statement(db_.get(), "SELECT sha256 FROM partial WHERE platform = ?1 AND "
                                   "host = ?2 AND port = ?3 AND user = ?4 AND remote_path = ?5");
    statement.bind_target(target);
    if (!statement.step())
        return std::nullopt;
    return statement.text(0);
}

// Keeps one digest per target: recording another replaces the earlier one.
void Ledger::record_partial(const RemoteTarget& target, const QString& sha256) {
    Statement statement(db_.get(),
                        "INSERT INTO partial (platform, host, port, user, remote_path, sha256) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (platform, host, port, "
                        "user, remote_path) DO UPDATE SET sha256 = excluded.sha256");
    statement.bind_target(target).bind(6, sha256);
    statement.step();
}

void Ledger::forget_partial(const RemoteTarget& target) {
    Statement statement(db_.get(), "DELETE FROM partial WHERE platform = ?1 AND host = ?2 AND "
                                   "port = ?3 AND user = ?4 AND remote_path = ?5");
    statement.bind_target(target);
    statement.step();
}

} // namespace quorvane
