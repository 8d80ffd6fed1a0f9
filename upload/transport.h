#pragma once

// The one way files travel: libcurl, over FTP with TLS (explicit, required or
// tried first) or SFTP with host keys checked against known_hosts. TLS
// verification is never turned off; a CA file only replaces the bundle.
// Passwords go to libcurl by option, never in a URL, and are never logged.

#include "base/file_digest.h"
#include "upload/secret.h"
#include "upload/upload_table.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

// "host:port", an IPv6 address in brackets.
QString host_and_port(const QString& host, int port);

// Where one platform's files go.
struct Endpoint {
    QString platform_key;
    QString platform_name; // for messages
    UploadProtocol protocol = UploadProtocol::ftps;
    QString host; // a name or an address, an IPv6 address without brackets
    int port = 0;
    QString remote_folder; // under the login folder ("" for it), or from the root ("/...")
    QString user;
    QString ca_file;     // replaces the CA bundle when set
    QString known_hosts; // SFTP
};

// How long a server may keep silent (its greeting, each reply) and a
// transfer may stand still before the try ends.
inline constexpr int upload_answer_timeout_s = 20;
// Connecting and logging in as a whole (TCP, greeting, TLS, each login
// reply within upload_answer_timeout_s): a slow server that answers each
// command in a few seconds logs in; one that never finishes is given up.
inline constexpr int upload_login_timeout_s = 120;
// The TCP connection alone: SYNs sent four times after the first (1, 2, 4,
// 8 s apart), given up about 31 s after the first.
inline constexpr int upload_connect_attempts = 4;
inline constexpr int upload_connect_timeout_s = 31;

// A transfer that did not work.
struct TransferError {
    enum class Kind {
        transient,      // connection refused or reset: worth another try
        stalled,        // a transfer stood still within the bound: resumed once
        no_answer,      // the server did not answer within the bound: the platform ends
        authentication, // the server refused the login
        trust,          // an unknown certificate or host key, TLS refused where required
        rename_refused, // the FTP server refuses RNFR: files go under their final names
        refused,        // the server said no to this file or command
        stopped,        // the run was asked to stop (set_stop_check): nothing more goes
    };
    Kind kind = Kind::refused;
    QString text; // names the server, and carries its last reply where it gave one
};

class Transport {
  public:
    // Throws Failure when libcurl cannot be set up, or when the user or the
    // password holds a line break or NUL (FTP would read the rest as a command).
    Transport(Endpoint endpoint, Secret password);
    ~Transport(); // clears the password
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    const Endpoint& endpoint() const;
    // "ftps://host:port/folder/" as people read it (no user, no password).
    QString display_address() const;

    // The size of a file in the remote folder, -1 when there is none.
    // Throws TransferError.
    qint64 remote_size(const QString& name);
    // Sends the first size bytes of local_path as remote name from offset
    // on (appending to what is there when offset > 0), never more. Returns
    // what was read of the file: the digest of its first size bytes as sent
    // (those before offset read again for it), and whether it held more.
    // Throws TransferError.
    SendingReader::Read send(const QString& local_path, const QString& name, qint64 offset,
                             qint64 size);
    // Told the bytes of the file on the server and its size while send() runs.
    void set_progress(std::function<void(qint64 sent, qint64 total)> progress);
    // Asked while a request runs; true ends it at once with a stopped
    // TransferError (what was sent of a file stays for a resume).
    void set_stop_check(std::function<bool()> stop);
    // Logs in and lists the names in the remote folder, creating nothing:
    // nothing when the login worked but the folder is not there yet (an
    // upload makes it). Throws TransferError.
    std::optional<QStringList> list_folder();
    // Renames from over to, replacing a file of that name. Throws TransferError.
    void rename(const QString& from, const QString& to);
    // Removes a remote file; no error when it is not there. Throws TransferError.
    void remove(const QString& name);

    // For FTP whose TLS was tried: true once a connection went on in plain
    // text because the server refused TLS.
    bool tls_refused() const;

    // Overwrites the password in memory.
    void clear_password();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The environment variable that caps the sending speed in bytes per second,
// for tests that need a transfer to last (QUORVANE_TEST_MAX_SEND_SPEED).
inline constexpr const char* max_send_speed_variable = "QUORVANE_TEST_MAX_SEND_SPEED";

} // namespace quorvane
