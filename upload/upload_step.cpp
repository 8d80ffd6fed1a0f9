#include "upload/upload_step.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"
#include "conversion/platform_catalogue.h"
#include "conversion/svg_listing.h"
#include "upload/accounts.h"
#include "upload/ledger.h"
#include "upload/transport.h"
#include "upload/upload_plan.h"
#include "upload/upload_table.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace quorvane {

namespace {

QString default_known_hosts() {
    const char* home = std::getenv("HOME");
    const QString base = home && *home ? path_from_native(home) : QDir::homePath();
    return base + QStringLiteral("/.ssh/known_hosts");
}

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

struct Counts {
    int sent = 0;
    int up_to_date = 0;
    int refused = 0;
    int kept = 0; // not deliverable, no account, in the browser
    int failed = 0;
};

class Step {
  public:
    Step(const UploadRequest& request, const PreflightReport& report)
        : request_(request), report_(report) {}

    int run();

  private:
    void platform(const PlatformEntry& entry, const QString& folder, bool named);
    void print(const QString& line) const { request_.print(line); }
    void fail(const QString& platform_name, const QString& name, const QString& text);
    // Sends one file to its temporary, resuming; throws TransferError.
    void stage(Transport& transport, const PlannedFile& file, const RemoteTarget& target);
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
    AccountsFile accounts_;
    std::unique_ptr<Ledger> ledger_;
    Counts counts_;
    const UploadServer* server_ = nullptr; // the platform being sent
};

void Step::fail(const QString& platform_name, const QString& name, const QString& text) {
    ++counts_.failed;
    print(QStringLiteral("  FAILED %1: %2").arg(display_text(name), text));
    request_.print_error(
        QStringLiteral("%1: could not send %2: %3").arg(platform_name, display_text(name), text));
}

void Step::pause_before_retry(int attempt, const QString& name, const TransferError& error) {
    const int delay = upload_first_retry_delay_ms << (attempt - 1);
    print(QStringLiteral("  retrying %1 in %2 s (try %3 of %4): %5")
              .arg(display_text(name))
              .arg(delay / 1000.0)
              .arg(attempt + 1)
              .arg(upload_tries)
              .arg(error.text));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

void Step::stage(Transport& transport, const PlannedFile& file, const RemoteTarget& target) {
    const QString temporary = remote_temporary(file.name);
    for (int attempt = 1;; ++attempt) {
        try {
            const qint64 there = transport.remote_size(temporary);
            qint64 offset = 0;
            if (there >= 0) {
                // Resumed only for the same content, and only when not longer.
                const std::optional<QString> partial = ledger_->partial(target);
                if (partial && *partial == file.sha256 && there <= file.size) {
                    offset = there;
                } else {
                    // Another content's leftover: it must go, or a resume
                    // would append this file to its bytes.
                    transport.remove(temporary);
                    if (transport.remote_size(temporary) >= 0)
                        throw TransferError{TransferError::Kind::refused,
                                            QStringLiteral("the server keeps %1, a leftover of "
                                                           "other content, and refuses to "
                                                           "delete it")
                                                .arg(display_text(temporary))};
                }
            }
            ledger_->record_partial(target, file.sha256);
            if (offset > 0)
                print(QStringLiteral("  resuming %1 at %2 of %3")
                          .arg(display_text(file.name), bytes_text(offset), bytes_text(file.size)));
            if (request_.progress)
                transport.set_progress([&](qint64 sent, qint64 total) {
                    request_.progress(transport.endpoint().platform_name + QLatin1Char('/') +
                                          display_text(file.name),
                                      sent, total);
                });
            if (offset < file.size || there < 0 || offset == 0)
                transport.send(file.local_path, temporary, offset);
            transport.set_progress({});
            const qint64 sent = transport.remote_size(temporary);
            if (sent != file.size)
                throw TransferError{
                    TransferError::Kind::transient,
                    QStringLiteral("%1 holds %2 after sending, not %3")
                        .arg(display_text(temporary), bytes_text(sent), bytes_text(file.size))};
            return;
        } catch (const TransferError& error) {
            if (error.kind != TransferError::Kind::transient || attempt >= upload_tries)
                throw;
            pause_before_retry(attempt, file.name, error);
        }
    }
}

void Step::platform(const PlatformEntry& entry, const QString& folder, bool named) {
    const QString key = QString::fromLatin1(entry.platform_key);
    const QString name = QString::fromLatin1(entry.platform_name);
    const UploadServer* server = upload_server(key);
    server_ = server;
    const Account* account = accounts_.find(key);

    Endpoint endpoint;
    endpoint.platform_key = key;
    endpoint.platform_name = name;
    const bool own_host = account && !account->host.isEmpty();
    endpoint.protocol = account && account->protocol ? *account->protocol : server->protocol;
    // A server given to the account of a platform that publishes none (the
    // FTP login Vectorstock gives on request) is FTP, TLS tried first.
    if (own_host && endpoint.protocol == UploadProtocol::none)
        endpoint.protocol = UploadProtocol::ftp;
    endpoint.host = own_host ? account->host : QString::fromUtf8(server->host);
    endpoint.port = account && account->port > 0      ? account->port
                    : (!own_host && server->port > 0) ? server->port
                                                      : default_port(endpoint.protocol);
    endpoint.remote_folder = account && account->remote_folder
                                 ? *account->remote_folder
                                 : QString::fromUtf8(server->remote_folder);
    if (account) {
        endpoint.user = account->user;
        endpoint.ca_file = account->ca_file;
        endpoint.known_hosts =
            account->known_hosts.isEmpty() ? default_known_hosts() : account->known_hosts;
    }
    const bool has_server = !endpoint.host.isEmpty() && endpoint.protocol != UploadProtocol::none;
    const bool can_look_up = has_server && account && ledger_;
    const auto target_of = [&](const QString& file_name) {
        RemoteTarget target;
        target.platform_key = key;
        target.host = endpoint.host;
        target.port = endpoint.port;
        target.user = endpoint.user;
        QString folder_part = endpoint.remote_folder;
        while (folder_part.endsWith(QLatin1Char('/')))
            folder_part.chop(1);
        target.remote_path = folder_part.isEmpty()
                                 ? remote_name(file_name)
                                 : folder_part + QLatin1Char('/') + remote_name(file_name);
        return target;
    };

    QList<PlannedFile> plan;
    try {
        plan = plan_platform(key, folder, report_.findings,
                             can_look_up ? SentLookup([&](const QString& file_name) {
                                 return ledger_->sent(target_of(file_name));
                             })
                                         : SentLookup());
    } catch (const Failure& failure) {
        print(name + QStringLiteral(": ") + failure.text());
        fail(name, folder, failure.text());
        return;
    }

    // The header: where the files go, or why they cannot go from here.
    QString stop_reason;
    bool stop_is_failure = false;
    if (!has_server) {
        const QString url = QString::fromUtf8(server->browser_url);
        print(QStringLiteral("%1: no published upload server; %1 takes uploads in the browser%2 "
                             "(source: %3)")
                  .arg(name,
                       url.isEmpty() ? QStringLiteral(" (no address published)")
                                     : QStringLiteral(" at ") + url,
                       source_text(*server)));
        stop_reason = url.isEmpty() ? QStringLiteral("upload it in the browser")
                                    : QStringLiteral("upload it in the browser at ") + url;
    } else if (!account || endpoint.user.isEmpty()) {
        print(QStringLiteral("%1: %2://%3:%4/ (source: %5)")
                  .arg(name, QString::fromLatin1(upload_protocol_name(endpoint.protocol)),
                       endpoint.host)
                  .arg(endpoint.port)
                  .arg(source_text(*server)));
        stop_reason = QStringLiteral("no account for %1: add a [%1] section with a user line "
                                     "to %2")
                          .arg(key, display_text(accounts_.path));
        stop_is_failure = named;
    } else {
        print(QStringLiteral("%1: %2 %3://%4:%5/%6 as %7")
                  .arg(name,
                       request_.dry_run ? QStringLiteral("would send to")
                                        : QStringLiteral("sending to"),
                       QString::fromLatin1(upload_protocol_name(endpoint.protocol)), endpoint.host)
                  .arg(endpoint.port)
                  .arg(endpoint.remote_folder, endpoint.user));
    }

    const QString skip_word =
        request_.dry_run ? QStringLiteral("  would skip ") : QStringLiteral("  skipped ");
    QList<const PlannedFile*> to_send;
    for (const PlannedFile& file : plan) {
        switch (file.action) {
        case PlanAction::refused:
            ++counts_.refused;
            print(skip_word + display_text(file.name) + QStringLiteral(": ") + file.reason);
            continue;
        case PlanAction::up_to_date:
            ++counts_.up_to_date;
            print(skip_word + display_text(file.name) + QStringLiteral(": ") + file.reason);
            continue;
        case PlanAction::not_deliverable:
            ++counts_.kept;
            print(skip_word + display_text(file.name) + QStringLiteral(": ") + file.reason);
            continue;
        case PlanAction::send:
            break;
        }
        if (!stop_reason.isEmpty()) {
            if (stop_is_failure) {
                fail(name, file.name, stop_reason);
            } else {
                ++counts_.kept;
                print(skip_word + display_text(file.name) + QStringLiteral(": ") + stop_reason);
            }
            continue;
        }
        to_send.append(&file);
    }
    if (to_send.isEmpty())
        return;
    if (request_.dry_run) {
        for (const PlannedFile* file : to_send) {
            ++counts_.sent;
            QString line = QStringLiteral("  would send %1 (%2)")
                               .arg(display_text(file->name), bytes_text(file->size));
            if (!file->reason.isEmpty())
                line += QStringLiteral(": ") + file->reason;
            print(line);
        }
        return;
    }

    FoundPassword password = find_password(accounts_, *account);
    if (password.source == PasswordSource::none) {
        const QString text =
            QStringLiteral("no password for %1 (user %2): set %3, store it in the Secret "
                           "Service (secret-tool store --label='Quorvane %1' application "
                           "quorvane platform %1 user %2), or add a password line to %4 "
                           "(mode 600)")
                .arg(key, endpoint.user, password_variable(key), display_text(accounts_.path));
        for (const PlannedFile* file : to_send)
            fail(name, file->name, text);
        return;
    }
    std::unique_ptr<Transport> connection;
    try {
        connection = std::make_unique<Transport>(endpoint, std::move(password.password));
    } catch (const Failure& failure) {
        for (const PlannedFile* file : to_send)
            fail(name, file->name, failure.text());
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

    QString dead; // the login or trust failure that ends this platform
    bool told_plain = false;
    for (const QList<const PlannedFile*>& unit : units) {
        if (!dead.isEmpty()) {
            for (const PlannedFile* file : unit)
                fail(name, file->name, dead);
            continue;
        }
        const PlannedFile* current = unit.first();
        try {
            for (const PlannedFile* file : unit) {
                current = file;
                stage(transport, *file, target_of(file->name));
            }
            for (const PlannedFile* file : unit) {
                current = file;
                const RemoteTarget target = target_of(file->name);
                transport.rename(remote_temporary(file->name), remote_name(file->name));
                const qint64 there = transport.remote_size(remote_name(file->name));
                if (there != file->size)
                    throw TransferError{TransferError::Kind::refused,
                                        QStringLiteral("the server holds %1 of %2 after the "
                                                       "rename")
                                            .arg(bytes_text(there), bytes_text(file->size))};
                ledger_->record_sent(target, file->size, file->sha256);
                ledger_->forget_partial(target);
                ++counts_.sent;
                QString line =
                    QStringLiteral("Uploaded: %1/%2 (%3 bytes)")
                        .arg(name, display_text(file->name), QString::number(file->size));
                if (!file->reason.isEmpty())
                    line += QStringLiteral(": ") + file->reason;
                print(line);
            }
        } catch (const TransferError& error) {
            fail(name, current->name, error.text);
            for (const PlannedFile* file : unit) {
                // Sent in this unit, the same content is in the ledger now.
                const std::optional<SentRecord> record = ledger_->sent(target_of(file->name));
                const bool on_server =
                    record && record->sha256 == file->sha256 && record->size == file->size;
                if (file != current && !on_server)
                    fail(name, file->name,
                         QStringLiteral("not sent: its pair %1 could not go").arg(current->name));
            }
            if (error.kind == TransferError::Kind::authentication ||
                error.kind == TransferError::Kind::trust)
                dead = error.text;
        } catch (const Failure& failure) {
            fail(name, current->name, failure.text());
        }
        if (transport.tls_refused() && !told_plain) {
            told_plain = true;
            print(QStringLiteral("  %1's server refused TLS: files and password went in plain "
                                 "text")
                      .arg(name));
            request_.print_error(
                QStringLiteral("%1: the server refused TLS; the login went in plain text")
                    .arg(name));
        }
    }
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
        request_.print_error(accounts_.error);
        return upload_exit_failed;
    }
    const QString ledger_path = Ledger::default_path();
    try {
        if (!request_.dry_run || entry_exists(ledger_path))
            ledger_ = std::make_unique<Ledger>(ledger_path);
    } catch (const Failure& failure) {
        request_.print_error(failure.text());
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
                request_.print_error(
                    QStringLiteral("nothing delivered for %1 in %2").arg(key, display_text(root)));
                ++counts_.failed;
            }
            continue;
        }
        platforms.append({&entry, folder});
    }
    if (platforms.isEmpty() && counts_.failed == 0) {
        request_.print_error(QStringLiteral("nothing delivered to upload in ") +
                             display_text(root));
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
        const Counts before = counts_;
        platform(*entry, folder,
                 request_.platform_keys.contains(QString::fromLatin1(entry->platform_key)));
        summary(QString::fromLatin1(entry->platform_name) + QStringLiteral(" summary"),
                {counts_.sent - before.sent, counts_.up_to_date - before.up_to_date,
                 counts_.refused - before.refused, counts_.kept - before.kept,
                 counts_.failed - before.failed});
    }
    summary(QStringLiteral("Upload"), counts_);
    if (counts_.failed > 0)
        return upload_exit_failed;
    return counts_.refused > 0 ? upload_exit_refused : upload_exit_sent;
}

} // namespace

int run_upload(const UploadRequest& request, const PreflightReport& report) {
    return Step(request, report).run();
}

} // namespace quorvane
