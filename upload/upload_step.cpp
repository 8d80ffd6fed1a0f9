#include "upload/upload_step.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"
#include "conversion/platform_catalogue.h"
#include "conversion/svg_listing.h"
#include "upload/account_endpoint.h"
#include "upload/account_lock.h"
#include "upload/accounts.h"
#include "upload/ledger.h"
#include "upload/transport.h"
#include "upload/upload_plan.h"
#include "upload/upload_table.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace quorvane {

namespace {

QString source_text(const UploadServer& server) {
    if (!*server.source_url)
        return QString::fromUtf8(server.source_title) + QStringLiteral(", searched ") +
               QString::fromLatin1(server.read_on);
    return QStringLiteral("%1, %2, read %3")
        .arg(QString::fromUtf8(server.source_title), QString::fromUtf8(server.source_url),
             QString::fromLatin1(server.read_on));
}

QString bytes_text(qint64 size) {
    return QString::number(size) + QStringLiteral(" bytes");
}

using Counts = UploadCounts;

// A stop asked for: the unit in hand and everything after it stay.
struct Stopped {};

class Step {
  public:
    Step(const UploadRequest& request, const PreflightReport& report, UploadObserver& observer)
        : request_(request), report_(report), observer_(observer) {}

    int run();

  private:
    void platform(const PlatformEntry& entry, const QString& folder, bool named);
    // Every line reaches the terminal escaped: names and servers' replies
    // come from outside.
    void print(const QString& line) const { observer_.line(terminal_text(line)); }
    void print_error(const QString& line) const { observer_.error_line(terminal_text(line)); }
    void fail(const QString& platform_name, const QString& name, const QString& text);
    // A file's place in the plan or its outcome, told to the front.
    void tell(const QString& name, qint64 size, UploadFileState state,
              const QString& reason = {}) const {
        observer_.file_state({terminal_text(platform_name_), terminal_text(name), size, state,
                              terminal_text(reason)});
    }
    void tell(const PlannedFile& file, UploadFileState state, const QString& reason = {}) const {
        tell(file.name, file.size, state, reason);
    }
    bool stop_requested() const { return observer_.stop_requested(); }
    // Sends one file to its temporary (resuming), or under its final name
    // where the server takes no renames; returns the digest of the bytes
    // sent, which are the bytes the check judged. Throws TransferError, or
    // Failure when the file changed after the check judged it (then nothing
    // of it stays on the server or in the ledger).
    QString stage(Transport& transport, const PlannedFile& file, const RemoteTarget& target);
    // Sends the files of one unit (a pair, or one file) and puts them in
    // place together; throws TransferError.
    void send_unit(Transport& transport, const QList<const PlannedFile*>& unit);
    // Whether an earlier run renamed file into place but did not record it:
    // then it is recorded now.
    bool placed_earlier(Transport& transport, const PlannedFile& file);
    RemoteTarget target_of(const QString& file_name) const;
    // The name a file has under the account's remote folder, through the
    // platform's subfolder for its kind where it has one.
    QString remote_name(const QString& name) const {
        const QString folder = server_ ? upload_subfolder(*server_, name) : QString();
        return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
    }
    QString remote_temporary(const QString& name) const {
        const QString folder = server_ ? upload_subfolder(*server_, name) : QString();
        const QString temporary = remote_temporary_name(name);
        return folder.isEmpty() ? temporary : folder + QLatin1Char('/') + temporary;
    }
    void pause_before_retry(int attempt, const QString& name, const TransferError& error);

    const UploadRequest& request_;
    const PreflightReport& report_;
    UploadObserver& observer_;
    bool stopped_ = false; // a stop was asked for: nothing more goes
    AccountsFile accounts_;
    std::unique_ptr<Ledger> ledger_;
    Counts counts_;
    const UploadServer* server_ = nullptr; // the platform being sent
    Endpoint endpoint_;                    // where it goes
    QString platform_name_;
    bool direct_ = false; // the server refuses renames: files go under their final names
};

RemoteTarget Step::target_of(const QString& file_name) const {
    RemoteTarget target;
    target.platform_key = endpoint_.platform_key;
    target.host = endpoint_.host;
    target.port = endpoint_.port;
    target.user = endpoint_.user;
    QString folder_part = endpoint_.remote_folder;
    while (folder_part.endsWith(QLatin1Char('/')))
        folder_part.chop(1);
    target.remote_path = folder_part.isEmpty() && !endpoint_.remote_folder.startsWith('/')
                             ? remote_name(file_name)
                             : folder_part + QLatin1Char('/') + remote_name(file_name);
    return target;
}

// One line per failure, on standard error; the summary counts it.
void Step::fail(const QString& platform_name, const QString& name, const QString& text) {
    ++counts_.failed;
    print_error(QStringLiteral("%1: could not send %2: %3").arg(platform_name, name, text));
}

void Step::pause_before_retry(int attempt, const QString& name, const TransferError& error) {
    const int delay = upload_first_retry_delay_ms << (attempt - 1);
    print(QStringLiteral("  retrying %1 in %2 s (try %3 of %4): %5")
              .arg(name)
              .arg(delay / 1000.0)
              .arg(attempt + 1)
              .arg(upload_tries)
              .arg(error.text));
    // In slices, so that a stop asked for ends the wait.
    for (int waited = 0; waited < delay; waited += 100) {
        if (stop_requested())
            throw Stopped{};
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, delay - waited)));
    }
}

QString Step::stage(Transport& transport, const PlannedFile& file, const RemoteTarget& target) {
    const QString remote = direct_ ? remote_name(file.name) : remote_temporary(file.name);
    // A stop ends the sending at once; what the server holds of the file
    // stays under its temporary name, and the ledger's partial row with it.
    transport.set_stop_check([this] { return stop_requested(); });
    const auto no_stop_check = qScopeGuard([&] { transport.set_stop_check({}); });
    bool stalled_before = false;
    for (int attempt = 1;; ++attempt) {
        try {
            qint64 offset = 0;
            qint64 there = -1;
            if (direct_) {
                // Under its final name: recorded as placed first, sent whole.
                ledger_->record_placed(target, file.size, file.sha256);
            } else {
                there = transport.remote_size(remote);
                if (there >= 0) {
                    // Resumed only for the same content, and only when not longer.
                    const std::optional<QString> partial = ledger_->partial(target);
                    if (partial && *partial == file.sha256 && there <= file.size) {
                        offset = there;
                    } else {
                        // Another content's leftover: it must go, or a resume
                        // would append this file to its bytes.
                        transport.remove(remote);
                        if (transport.remote_size(remote) >= 0)
                            throw TransferError{TransferError::Kind::refused,
                                                QStringLiteral("the server keeps %1, a leftover "
                                                               "of other content, and refuses to "
                                                               "delete it")
                                                    .arg(remote)};
                    }
                }
                ledger_->record_partial(target, file.sha256);
            }
            if (offset > 0)
                print(QStringLiteral("  resuming %1 at %2 of %3")
                          .arg(file.name, bytes_text(offset), bytes_text(file.size)));
            transport.set_progress([&](qint64 sent, qint64 total) {
                observer_.file_progress(terminal_text(platform_name_), terminal_text(file.name),
                                        sent, total);
            });
            SendingReader::Read read;
            if (offset < file.size || there < 0 || offset == 0) {
                read = transport.send(file.local_path, remote, offset, file.size);
            } else {
                // All of it went in an earlier run: the file is read for its digest.
                SendingReader reader(file.local_path, file.size);
                read = reader.finish();
            }
            transport.set_progress({});
            if (read.sha256 != file.sha256 || read.longer) {
                // Changed in place (or grown, or cut) since the check: these
                // bytes were never judged and must not go live.
                try {
                    transport.remove(remote);
                } catch (const TransferError&) {
                    // Left, it is another content's leftover to the next run,
                    // which removes it: the ledger no longer vouches for it.
                }
                ledger_->forget_partial(target);
                if (direct_)
                    ledger_->forget_placed(target);
                throw Failure(
                    QStringLiteral("%1 changed after the check judged it: check the delivery "
                                   "again")
                        .arg(file.name));
            }
            const qint64 sent = transport.remote_size(remote);
            if (sent != file.size)
                throw TransferError{
                    TransferError::Kind::transient,
                    sent < 0 ? QStringLiteral("%1 is not on the server after "
                                              "sending; it should hold %2")
                                   .arg(remote, bytes_text(file.size))
                             : QStringLiteral("%1 holds %2 after sending, not %3")
                                   .arg(remote, bytes_text(sent), bytes_text(file.size))};
            return read.sha256;
        } catch (const TransferError& error) {
            transport.set_progress({});
            if (error.kind == TransferError::Kind::stopped)
                throw Stopped{};
            if (error.kind == TransferError::Kind::stalled) {
                // Resumed at once, once: a second stall is a server that
                // does not answer.
                if (stalled_before)
                    throw TransferError{TransferError::Kind::no_answer, error.text};
                stalled_before = true;
                print(QStringLiteral("  resuming %1 after it stood still: %2")
                          .arg(file.name, error.text));
                continue;
            }
            if (error.kind != TransferError::Kind::transient || attempt >= upload_tries)
                throw;
            pause_before_retry(attempt, file.name, error);
        }
    }
}

bool Step::placed_earlier(Transport& transport, const PlannedFile& file) {
    const RemoteTarget target = target_of(file.name);
    const std::optional<SentRecord> placed = ledger_->placed(target);
    if (!placed || placed->sha256 != file.sha256 || placed->size != file.size)
        return false;
    // The rename happened when the temporary is gone and the final name
    // holds the file's size.
    if (!direct_ && transport.remote_size(remote_temporary(file.name)) >= 0)
        return false;
    if (transport.remote_size(remote_name(file.name)) != file.size)
        return false;
    ledger_->record_sent(target, file.size, file.sha256);
    ++counts_.up_to_date;
    print(QStringLiteral("  %1 is on the server: the last run placed it there but ended before "
                         "recording it")
              .arg(file.name));
    tell(file, UploadFileState::on_server,
         QStringLiteral("the last run placed it there but ended before recording it"));
    return true;
}

void Step::send_unit(Transport& transport, const QList<const PlannedFile*>& unit) {
    QList<const PlannedFile*> pending;
    for (const PlannedFile* file : unit) {
        if (!placed_earlier(transport, *file))
            pending.append(file);
    }
    if (pending.isEmpty())
        return;
    // The ledger records the digest of the bytes that went.
    QHash<const PlannedFile*, QString> sent_digest;
    for (const PlannedFile* file : pending)
        sent_digest.insert(file, stage(transport, *file, target_of(file->name)));
    // Past here the files are on the server, whole: the renames go on, so
    // that a pair is never left half in place by a stop.

    if (!direct_) {
        // Recorded as placed before any rename, so that a run that ends
        // between the renames and their record is repaired, not sent again.
        try {
            Ledger::Transaction transaction(*ledger_);
            for (const PlannedFile* file : pending)
                ledger_->record_placed(target_of(file->name), file->size, sent_digest.value(file));
            transaction.commit();
        } catch (const Failure& failure) {
            throw Failure(failure.text() +
                          QStringLiteral("; nothing was put in place, and the next run does it "
                                         "without sending again"));
        }
        // A pair goes live together: a rename that fails takes back the
        // ones before it.
        QList<const PlannedFile*> renamed;
        for (const PlannedFile* file : pending) {
            try {
                transport.rename(remote_temporary(file->name), remote_name(file->name));
                renamed.append(file);
            } catch (const TransferError& error) {
                if (error.kind == TransferError::Kind::rename_refused && renamed.isEmpty()) {
                    direct_ = true;
                    print(QStringLiteral("  %1's server refuses renames (RNFR): files go "
                                         "straight under their final names, their sizes "
                                         "checked after")
                              .arg(platform_name_));
                    for (const PlannedFile* staged : pending) {
                        try {
                            transport.remove(remote_temporary(staged->name));
                            ledger_->forget_partial(target_of(staged->name));
                        } catch (const TransferError&) {
                            // A temporary the server keeps is no harm: a
                            // later run replaces or resumes it.
                        }
                    }
                    send_unit(transport, pending);
                    return;
                }
                QString text = error.text;
                for (auto it = renamed.crbegin(); it != renamed.crend(); ++it) {
                    try {
                        transport.rename(remote_name((*it)->name), remote_temporary((*it)->name));
                        text += QStringLiteral("; %1 was taken back, the pair goes live together")
                                    .arg((*it)->name);
                    } catch (const TransferError& undo) {
                        text += QStringLiteral("; %1 is live without its pair (%2): the next run "
                                               "puts the pair in place")
                                    .arg((*it)->name, undo.text);
                    }
                }
                throw TransferError{error.kind, text};
            }
        }
    }

    for (const PlannedFile* file : pending) {
        const qint64 there = transport.remote_size(remote_name(file->name));
        if (there != file->size)
            throw TransferError{TransferError::Kind::refused,
                                there < 0 ? QStringLiteral("%1 is not on the server after it "
                                                           "was put in place")
                                                .arg(file->name)
                                          : QStringLiteral("the server holds %1 of %2 after it "
                                                           "was put in place")
                                                .arg(bytes_text(there), bytes_text(file->size))};
    }
    QString ledger_problem;
    try {
        Ledger::Transaction transaction(*ledger_);
        for (const PlannedFile* file : pending)
            ledger_->record_sent(target_of(file->name), file->size, sent_digest.value(file));
        transaction.commit();
    } catch (const Failure& failure) {
        ledger_problem = failure.text();
    }
    for (const PlannedFile* file : pending) {
        ++counts_.sent;
        QString line = QStringLiteral("Uploaded: %1/%2 (%3 bytes)")
                           .arg(platform_name_, file->name, QString::number(file->size));
        if (!file->reason.isEmpty())
            line += QStringLiteral(": ") + file->reason;
        print(line);
        tell(*file, UploadFileState::sent, file->reason);
    }
    if (!ledger_problem.isEmpty())
        print_error(QStringLiteral("%1: %2 on the server, but the ledger did not record it (%3); "
                                   "the next run finds it there and does not send it again")
                        .arg(platform_name_,
                             pending.size() == 1
                                 ? pending.first()->name + QStringLiteral(" is")
                                 : QStringLiteral("%1 and %2 are")
                                       .arg(pending.first()->name, pending.last()->name),
                             ledger_problem));
}

void Step::platform(const PlatformEntry& entry, const QString& folder, bool named) {
    const QString key = QString::fromLatin1(entry.platform_key);
    const QString name = QString::fromLatin1(entry.platform_name);
    const UploadServer* server = upload_server(key);
    server_ = server;
    platform_name_ = name;
    direct_ = false;
    const Account* account = accounts_.find(key);

    endpoint_ = account_endpoint(key, account);
    const Endpoint& endpoint = endpoint_;
    const bool server_named = has_server(endpoint);
    const bool can_send = server_named && account && !endpoint.user.isEmpty();
    const bool can_look_up = can_send && ledger_;

    // One run at a time sends to an account: taken before the ledger is
    // read, so that a second run plans from what the first one recorded.
    std::optional<AccountLock> lock;
    if (can_send && !request_.dry_run) {
        try {
            lock.emplace(
                AccountLock::path_for(folder_of(ledger_->path()), key, endpoint.host, endpoint.port,
                                      endpoint.user),
                [&] {
                    print(
                        QStringLiteral("%1: another run is sending to %2 as %3; "
                                       "waiting for it to end")
                            .arg(name, host_and_port(endpoint.host, endpoint.port), endpoint.user));
                },
                [this] { return stop_requested(); });
        } catch (const Failure& failure) {
            if (stop_requested()) {
                stopped_ = true;
                print(QStringLiteral("%1: not started: the upload was stopped").arg(name));
                return;
            }
            fail(name, folder, failure.text());
            return;
        }
    }

    QList<PlannedFile> plan;
    try {
        plan = plan_platform(key, folder, report_,
                             can_look_up ? SentLookup([&](const QString& file_name) {
                                 return ledger_->sent(target_of(file_name));
                             })
                                         : SentLookup());
    } catch (const Failure& failure) {
        fail(name, folder, failure.text());
        return;
    }

    // The header: where the files go, or why they cannot go from here.
    QString stop_reason;
    bool stop_is_failure = false;
    if (!server_named && server && server->protocol != UploadProtocol::none && !account) {
        // A server each account is shown (Adobe Stock's SFTP): it takes
        // files once accounts.ini names the host.
        print(QStringLiteral("%1: %2 at the host the platform shows your account; no account "
                             "names it (source: %3)")
                  .arg(name, QString::fromLatin1(upload_protocol_name(server->protocol)).toUpper(),
                       source_text(*server)));
        stop_reason = QStringLiteral("no account for %1: add a [%1] section with host and user "
                                     "lines to %2")
                          .arg(key, accounts_.path);
        stop_is_failure = named;
    } else if (!server_named) {
        const QString url = QString::fromUtf8(server->browser_url);
        print(QStringLiteral("%1: no published upload server; %1 takes uploads in the browser%2 "
                             "(source: %3)")
                  .arg(name,
                       url.isEmpty() ? QStringLiteral(" (no address published)")
                                     : QStringLiteral(" at ") + url,
                       source_text(*server)));
        stop_reason = url.isEmpty() ? QStringLiteral("upload it in the browser")
                                    : QStringLiteral("upload it in the browser at ") + url;
    } else if (!can_send) {
        print(QStringLiteral("%1: %2://%3/ (source: %4)")
                  .arg(name, QString::fromLatin1(upload_protocol_name(endpoint.protocol)),
                       host_and_port(endpoint.host, endpoint.port), source_text(*server)));
        // A platform with an account section but no user was meant to go.
        stop_reason =
            account
                ? QStringLiteral("the [%1] section of %2 has no user line").arg(key, accounts_.path)
                : QStringLiteral("no account for %1: add a [%1] section with a "
                                 "user line to %2")
                      .arg(key, accounts_.path);
        stop_is_failure = named || account;
    } else {
        print(QStringLiteral("%1: %2 %3://%4/%5 as %6")
                  .arg(name,
                       request_.dry_run ? QStringLiteral("would send to")
                                        : QStringLiteral("sending to"),
                       QString::fromLatin1(upload_protocol_name(endpoint.protocol)),
                       host_and_port(endpoint.host, endpoint.port), endpoint.remote_folder,
                       endpoint.user));
    }

    const QString skip_word =
        request_.dry_run ? QStringLiteral("  would skip ") : QStringLiteral("  skipped ");
    QList<const PlannedFile*> to_send;
    for (const PlannedFile& file : plan) {
        switch (file.action) {
        case PlanAction::refused:
            ++counts_.refused;
            print(skip_word + file.name + QStringLiteral(": ") + file.reason);
            tell(file, UploadFileState::refused, file.reason);
            continue;
        case PlanAction::up_to_date:
            ++counts_.up_to_date;
            print(skip_word + file.name + QStringLiteral(": ") + file.reason);
            tell(file, UploadFileState::on_server, file.reason);
            continue;
        case PlanAction::not_deliverable:
            ++counts_.kept;
            print(skip_word + file.name + QStringLiteral(": ") + file.reason);
            tell(file, UploadFileState::kept, file.reason);
            continue;
        case PlanAction::unsendable_name:
        case PlanAction::changed_since_check:
            // Accepted, and meant for this server: not on it is a failure.
            if (can_send && !request_.dry_run) {
                fail(name, file.name, file.reason);
                tell(file, UploadFileState::failed, file.reason);
            } else {
                ++counts_.kept;
                print(skip_word + file.name + QStringLiteral(": ") + file.reason);
                tell(file, UploadFileState::kept, file.reason);
            }
            continue;
        case PlanAction::send:
            break;
        }
        if (!stop_reason.isEmpty()) {
            if (stop_is_failure && !request_.dry_run) {
                fail(name, file.name, stop_reason);
                tell(file, UploadFileState::failed, stop_reason);
            } else {
                ++counts_.kept;
                print(skip_word + file.name + QStringLiteral(": ") + stop_reason);
                tell(file, UploadFileState::kept, stop_reason);
            }
            continue;
        }
        tell(file, UploadFileState::to_send, file.reason);
        to_send.append(&file);
    }
    if (to_send.isEmpty())
        return;
    if (request_.dry_run) {
        for (const PlannedFile* file : to_send) {
            ++counts_.sent;
            QString line =
                QStringLiteral("  would send %1 (%2)").arg(file->name, bytes_text(file->size));
            if (!file->reason.isEmpty())
                line += QStringLiteral(": ") + file->reason;
            print(line);
        }
        return;
    }

    // The rest of a platform that cannot go on, listed on one line.
    const auto fail_rest = [&](const QList<const PlannedFile*>& files, const QString& why) {
        QStringList names;
        for (const PlannedFile* file : files)
            names.append(file->name);
        counts_.failed += int(files.size());
        print_error(QStringLiteral("%1: not sent: %2 (%3)")
                        .arg(name, names.join(QStringLiteral(", ")), why));
        for (const PlannedFile* file : files)
            tell(*file, UploadFileState::failed, why);
    };
    // What a stop leaves: kept back, no failure; the next run sends it.
    const auto keep_rest = [&](const QList<const PlannedFile*>& files) {
        const QString why =
            QStringLiteral("the upload was stopped; the next upload sends it, resuming what "
                           "went of it");
        for (const PlannedFile* file : files) {
            ++counts_.kept;
            print(QStringLiteral("  not sent %1: %2").arg(file->name, why));
            tell(*file, UploadFileState::kept, why);
        }
    };

    FoundPassword password = find_password(accounts_, *account);
    const QString secret_service_failed =
        password.secret_service_error.isEmpty()
            ? QString()
            : QStringLiteral("the Secret Service lookup failed: ") + password.secret_service_error;
    if (password.source == PasswordSource::none) {
        fail_rest(to_send,
                  QStringLiteral("no password for %1 (user %2): set %3, store it in the Secret "
                                 "Service (secret-tool store --label='Quorvane %1' application "
                                 "quorvane platform %1 user %2), or add a password line to %4 "
                                 "(mode 600)")
                          .arg(key, endpoint.user, password_variable(key), accounts_.path) +
                      (secret_service_failed.isEmpty()
                           ? QString()
                           : QStringLiteral("; ") + secret_service_failed));
        return;
    }
    if (!secret_service_failed.isEmpty())
        print_error(QStringLiteral("%1: %2; the password comes from %3")
                        .arg(name, secret_service_failed,
                             QLatin1String(password_source_text(password.source))));
    std::unique_ptr<Transport> connection;
    try {
        connection = std::make_unique<Transport>(endpoint, std::move(password.password));
    } catch (const Failure& failure) {
        fail_rest(to_send, failure.text());
        return;
    }
    Transport& transport = *connection;

    // The units that travel together: a pair, or one file.
    QList<QList<const PlannedFile*>> units;
    for (const PlannedFile* file : to_send) {
        bool joined = false;
        for (QList<const PlannedFile*>& unit : units) {
            if (!file->pair_with.isEmpty() && unit.first()->name == file->pair_with) {
                unit.append(file);
                joined = true;
            }
        }
        if (!joined)
            units.append({file});
    }

    bool dead = false; // a login, trust or silent server ends this platform
    QList<const PlannedFile*> left;
    QList<const PlannedFile*> stopped_files;
    bool told_plain = false;
    for (const QList<const PlannedFile*>& unit : units) {
        if (!stopped_ && stop_requested())
            stopped_ = true;
        if (stopped_) {
            stopped_files += unit;
            continue;
        }
        if (dead) {
            left += unit;
            continue;
        }
        const QString unit_names =
            unit.size() == 1
                ? unit.first()->name
                : QStringLiteral("%1 and %2 (a pair)").arg(unit.first()->name, unit.last()->name);
        try {
            send_unit(transport, unit);
        } catch (const Stopped&) {
            stopped_ = true;
            stopped_files += unit;
        } catch (const TransferError& error) {
            fail(name, unit_names, error.text);
            counts_.failed += int(unit.size()) - 1;
            for (const PlannedFile* file : unit)
                tell(*file, UploadFileState::failed, error.text);
            // Everything but a refusal of this one file says the server
            // will not take the next one either.
            dead = error.kind != TransferError::Kind::refused &&
                   error.kind != TransferError::Kind::rename_refused;
        } catch (const Failure& failure) {
            fail(name, unit_names, failure.text());
            counts_.failed += int(unit.size()) - 1;
            for (const PlannedFile* file : unit)
                tell(*file, UploadFileState::failed, failure.text());
        }
        if (transport.tls_refused() && !told_plain) {
            told_plain = true;
            print(QStringLiteral("  %1's server refused TLS: files and password went in plain "
                                 "text")
                      .arg(name));
            print_error(QStringLiteral("%1: the server refused TLS; the login went in plain text")
                            .arg(name));
        }
    }
    if (!left.isEmpty())
        fail_rest(left, QStringLiteral("the server failed as said above; the next run sends them"));
    if (!stopped_files.isEmpty())
        keep_rest(stopped_files);
    transport.clear_password();
}

int Step::run() {
    // The folder the check read, so that its verdicts are about these files.
    const QString root =
        !report_.output_root.isEmpty() ? report_.output_root
        : QFileInfo(request_.folder).fileName() == QLatin1String("Microstock_Ready")
            ? request_.folder
            : output_root_for(request_.folder);
    accounts_ = read_accounts(accounts_file_path());
    if (!accounts_.error.isEmpty()) {
        print_error(accounts_.error);
        return upload_exit_failed;
    }
    const QString ledger_path = Ledger::default_path();
    try {
        // A dry run reads what was sent and writes nothing, not even the
        // ledger's lock files.
        if (!request_.dry_run)
            ledger_ = std::make_unique<Ledger>(ledger_path);
        else if (entry_exists(ledger_path))
            ledger_ = std::make_unique<Ledger>(ledger_path, Ledger::Access::read_only);
    } catch (const Failure& failure) {
        print_error(failure.text());
        return upload_exit_failed;
    }

    QList<std::pair<const PlatformEntry*, QString>> platforms;
    for (const PlatformEntry& entry : platform_catalogue()) {
        const QString key = QString::fromLatin1(entry.platform_key);
        const bool named = request_.platform_keys.contains(key);
        if (!request_.platform_keys.isEmpty() && !named)
            continue;
        const QString folder = join_path(root, QString::fromLatin1(entry.platform_name));
        QFileInfo info(folder);
        if (!info.isDir()) {
            if (named) {
                print_error(QStringLiteral("nothing delivered for %1 in %2").arg(key, root));
                ++counts_.failed;
            }
            continue;
        }
        platforms.append({&entry, folder});
    }
    if (platforms.isEmpty() && counts_.failed == 0) {
        print_error(QStringLiteral("nothing delivered to upload in ") + root);
        return upload_exit_nothing;
    }

    print(request_.dry_run ? QStringLiteral("=== Upload (dry run: nothing is sent) ===")
                           : QStringLiteral("=== Upload ==="));
    const auto summary = [&](const QString& what, const Counts& counts) {
        print(QStringLiteral("%1%2: %3 %4, %5 on the server already, %6 refused by the check, "
                             "%7 kept back, %8 failed")
                  .arg(what, request_.dry_run ? QStringLiteral(" (dry run)") : QString())
                  .arg(counts.sent)
                  .arg(request_.dry_run ? QStringLiteral("would be sent") : QStringLiteral("sent"))
                  .arg(counts.up_to_date)
                  .arg(counts.refused)
                  .arg(counts.kept)
                  .arg(counts.failed));
    };
    for (const auto& [entry, folder] : platforms) {
        if (!stopped_ && stop_requested())
            stopped_ = true;
        if (stopped_) {
            print(QStringLiteral("%1: not started: the upload was stopped")
                      .arg(QString::fromLatin1(entry->platform_name)));
            continue;
        }
        const Counts before = counts_;
        platform(*entry, folder,
                 request_.platform_keys.contains(QString::fromLatin1(entry->platform_key)));
        summary(QString::fromLatin1(entry->platform_name) + QStringLiteral(" summary"),
                {counts_.sent - before.sent, counts_.up_to_date - before.up_to_date,
                 counts_.refused - before.refused, counts_.kept - before.kept,
                 counts_.failed - before.failed});
    }
    summary(QStringLiteral("Upload"), counts_);
    observer_.finished(counts_);
    // Every status but success says why on the error stream, whatever the
    // summary above went to.
    if (counts_.failed > 0) {
        print_error(QStringLiteral("%1 file(s) could not be sent; the lines above say why")
                        .arg(counts_.failed));
        return upload_exit_failed;
    }
    if (stopped_)
        return upload_exit_stopped;
    if (counts_.refused > 0) {
        print_error(
            QStringLiteral("%1 file(s) refused by the check were not sent (%2); the check's "
                           "report (quorvane-batch --check) says why")
                .arg(counts_.refused)
                .arg(request_.dry_run ? QStringLiteral("dry run: nothing was sent")
                                      : QStringLiteral("the others went")));
        return upload_exit_refused;
    }
    return upload_exit_sent;
}

} // namespace

int run_upload(const UploadRequest& request, const PreflightReport& report,
               UploadObserver& observer) {
    return Step(request, report, observer).run();
}

} // namespace quorvane
