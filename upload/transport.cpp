#include "upload/transport.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QElapsedTimer>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>

namespace quorvane {

namespace {

struct CurlEasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

// A libcurl string list, freed with its owner.
class CurlList {
  public:
    CurlList() = default;
    ~CurlList() { curl_slist_free_all(list_); }
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;
    void append(const QByteArray& line) {
        curl_slist* longer = curl_slist_append(list_, line.constData());
        if (!longer)
            throw Failure(QStringLiteral("out of memory for a command list"));
        list_ = longer;
    }
    curl_slist* get() const { return list_; }

  private:
    curl_slist* list_ = nullptr;
};

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What a request returns as a body (FTP's informational headers of a
// size query among it) is not wanted.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

size_t collect(char* data, size_t size, size_t count, void* body) {
    static_cast<QByteArray*>(body)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

size_t read_file(char* buffer, size_t size, size_t count, void* reader) {
    const qint64 got = static_cast<SendingReader*>(reader)->read(buffer, qint64(size * count));
    return got < 0 ? CURL_READFUNC_ABORT : size_t(got);
}

int seek_file(void* reader, curl_off_t offset, int origin) {
    if (origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    static_cast<SendingReader*>(reader)->seek(qint64(offset));
    return CURL_SEEKFUNC_OK;
}

const char* key_type_name(curl_khtype type) {
    switch (type) {
    case CURLKHTYPE_RSA1:
    case CURLKHTYPE_RSA:
        return "RSA";
    case CURLKHTYPE_DSS:
        return "DSA";
    case CURLKHTYPE_ECDSA:
        return "ECDSA";
    case CURLKHTYPE_ED25519:
        return "ED25519";
    case CURLKHTYPE_UNKNOWN:
        break;
    }
    return "unknown";
}

// known_hosts as libcurl should read it for host and port. libcurl asks the
// server for the key type of the host's first plain entry alone: with an RSA
// line first (ssh-keyscan prints one first at times) it asks for ssh-rsa,
// which current OpenSSH no longer signs with, and the session fails. The
// host's plain entries go first here, the strongest type first; everything
// else follows as it was. Hashed names are left where they are: libcurl asks
// for no type by them.
QByteArray known_hosts_for_libcurl(const QByteArray& content, const QString& host, int port) {
    const QByteArray name =
        port == 22 ? host.toUtf8() : "[" + host.toUtf8() + "]:" + QByteArray::number(port);
    const auto rank = [](const QByteArray& type) {
        if (type == "ssh-ed25519")
            return 0;
        if (type.startsWith("ecdsa-sha2-"))
            return 1;
        if (type == "ssh-rsa" || type.startsWith("rsa-sha2-"))
            return 2;
        return 3;
    };
    QList<std::pair<int, QByteArray>> host_lines;
    QByteArrayList other_lines;
    for (const QByteArray& line : content.split('\n')) {
        const QByteArrayList fields = line.simplified().split(' ');
        const bool plain_entry = fields.size() >= 3 && !fields[0].startsWith('#') &&
                                 !fields[0].startsWith('@') && !fields[0].startsWith("|1|");
        if (plain_entry && fields[0].split(',').contains(name))
            host_lines.append({rank(fields[1]), line});
        else
            other_lines.append(line);
    }
    std::stable_sort(host_lines.begin(), host_lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QByteArrayList lines;
    for (const auto& [type_rank, line] : host_lines)
        lines.append(line);
    lines.append(other_lines);
    return lines.join('\n');
}

// ssh-keyscan's name of a key type; empty for one it has none for.
QString keyscan_type(const QString& key_type) {
    if (key_type == QLatin1String("RSA"))
        return QStringLiteral("rsa");
    if (key_type == QLatin1String("ECDSA"))
        return QStringLiteral("ecdsa");
    if (key_type == QLatin1String("ED25519"))
        return QStringLiteral("ed25519");
    if (key_type == QLatin1String("DSA"))
        return QStringLiteral("dsa");
    return {};
}

// The error's kind by libcurl's code. A failed upload is worth another try
// when the server gave no final reply or a transient (4xx) one.
TransferError::Kind kind_of(CURLcode code, const QByteArray& last_reply) {
    switch (code) {
    case CURLE_LOGIN_DENIED:
        return TransferError::Kind::authentication;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
        return TransferError::Kind::trust;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSH:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_PORT_FAILED:
        return TransferError::Kind::transient;
    case CURLE_ABORTED_BY_CALLBACK:
        return TransferError::Kind::stopped;
    case CURLE_UPLOAD_FAILED:
        return last_reply.isEmpty() || last_reply.startsWith('4') ? TransferError::Kind::transient
                                                                  : TransferError::Kind::refused;
    default:
        break;
    }
    return TransferError::Kind::refused;
}

bool has_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// What the TLS handshake showed of a certificate.
struct CertificateSeen {
    QString subject;
    QString issuer;
    QString not_before;
    QString not_after;
    QStringList names; // what a host name is checked against
    QString sha256;
};

// Why a server's certificate was refused: OpenSSL's verification error
// (X509_V_OK when the chain was trusted and the host name did not match) at
// its depth in the chain, the certificate it is about and the server's own.
struct CertificateRefusal {
    int error = X509_V_OK;
    int depth = 0;
    CertificateSeen failing;
    CertificateSeen leaf;
    QString ca_file;
};

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

// "CN=example.com,O=Example" (RFC 2253), its UTF-8 kept.
QString name_text(const X509_NAME* name) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || !name ||
        X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return QStringLiteral("(unreadable)");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, static_cast<qsizetype>(length));
}

// "2020-01-02 00:00:00 UTC".
QString time_text(const ASN1_TIME* time) {
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return QStringLiteral("(unreadable date)");
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return QString::fromLatin1(text);
}

// The names a certificate is for: its subject alternative names (DNS and IP),
// else its common name, as a host name is checked against them.
QStringList certificate_names(X509* certificate) {
    QStringList names;
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> alternatives(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives.get()); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(alternatives.get(), i);
        if (entry->type == GEN_DNS) {
            const ASN1_STRING* text = entry->d.dNSName;
            names.append(
                QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                  ASN1_STRING_length(text)));
        } else if (entry->type == GEN_IPADD) {
            const ASN1_STRING* address = entry->d.iPAddress;
            const int length = ASN1_STRING_length(address);
            char text[INET6_ADDRSTRLEN] = {};
            if ((length == 4 || length == 16) &&
                inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(address), text,
                          sizeof text))
                names.append(QString::fromLatin1(text));
        }
    }
    if (names.isEmpty()) {
        const X509_NAME* subject = X509_get_subject_name(certificate);
        const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        if (index >= 0) {
            const ASN1_STRING* text = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
            unsigned char* utf8 = nullptr;
            const int length = ASN1_STRING_to_UTF8(&utf8, text);
            if (length >= 0)
                names.append(QString::fromUtf8(reinterpret_cast<const char*>(utf8), length));
            OPENSSL_free(utf8);
        }
    }
    return names;
}

// "AB:CD:...", as openssl x509 -fingerprint -sha256 shows it.
QString sha256_fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return QStringLiteral("(none)");
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length))
            .toHex(':')
            .toUpper());
}

CertificateSeen describe_certificate(X509* certificate) {
    CertificateSeen seen;
    seen.subject = name_text(X509_get_subject_name(certificate));
    seen.issuer = name_text(X509_get_issuer_name(certificate));
    seen.not_before = time_text(X509_get0_notBefore(certificate));
    seen.not_after = time_text(X509_get0_notAfter(certificate));
    seen.names = certificate_names(certificate);
    seen.sha256 = sha256_fingerprint(certificate);
    return seen;
}

QString certificate_refusal_text(const CertificateRefusal& refusal, const QString& host) {
    const CertificateSeen& leaf = refusal.leaf;
    const QString details =
        QStringLiteral("the certificate is for %1 (subject %2), issued by %3, valid from %4 to "
                       "%5, SHA-256 fingerprint %6")
            .arg(leaf.names.isEmpty() ? QStringLiteral("no name")
                                      : leaf.names.join(QStringLiteral(", ")),
                 leaf.subject, leaf.issuer, leaf.not_before, leaf.not_after, leaf.sha256);
    // The certificate the error is about: the server's own, or one of its issuers.
    const QString which =
        refusal.depth == 0
            ? QStringLiteral("the server's certificate")
            : QStringLiteral("the certificate of its issuer %1").arg(refusal.failing.subject);
    QString what;
    QString advice;
    switch (refusal.error) {
    case X509_V_OK:
        what = QStringLiteral("the server's certificate does not hold the name %1").arg(host);
        advice = QStringLiteral("set host in accounts.ini to a name the certificate holds (%1)")
                     .arg(leaf.names.join(QStringLiteral(", ")));
        break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        what = refusal.error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
                   ? QStringLiteral(
                         "the server's certificate is self-signed (its own, unknown issuer)")
                   : QStringLiteral("the server's certificate comes from an unknown issuer (%1)")
                         .arg(refusal.error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
                                  ? refusal.failing.subject
                                  : leaf.issuer);
        what += refusal.ca_file.isEmpty()
                    ? QStringLiteral(", not one of the system's trusted CAs")
                    : QStringLiteral(", not in ca_file %1").arg(display_text(refusal.ca_file));
        advice = QStringLiteral(
            "check the SHA-256 fingerprint with the platform by another way than this "
            "connection; if it is theirs, set ca_file in accounts.ini to the issuer's "
            "certificate (for a self-signed one, the certificate itself)");
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        what = QStringLiteral("%1 expired on %2").arg(which, refusal.failing.not_after);
        advice = QStringLiteral("the server's certificate must be renewed by whoever runs the "
                                "server; no setting in accounts.ini helps");
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        what = QStringLiteral("%1 is not valid before %2").arg(which, refusal.failing.not_before);
        advice = QStringLiteral("check this computer's date and time; if they are right, the "
                                "server's certificate must be replaced by whoever runs the "
                                "server; no setting in accounts.ini helps");
        break;
    default:
        what = QStringLiteral("%1 was refused: %2")
                   .arg(which, QString::fromUtf8(X509_verify_cert_error_string(refusal.error)));
        advice = QStringLiteral("ask the platform about its certificate; no setting in "
                                "accounts.ini makes it trusted");
        break;
    }
    return what + QStringLiteral("; ") + details + QStringLiteral(". What to do: ") + advice;
}

} // namespace

QString host_and_port(const QString& host, int port) {
    const bool bracketed = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['));
    return (bracketed ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') +
           QString::number(port);
}

struct Transport::State {
    Endpoint endpoint;
    Secret password;
    CurlEasy curl;
    char error[CURL_ERROR_SIZE] = {};
    QByteArray last_reply;
    // FTP with TLS tried: a greeting seen on this request, and whether AUTH
    // was taken (234) after it.
    std::optional<QString> known_hosts_copy;           // what libcurl reads, once chosen
    std::unique_ptr<ScratchFolder> known_hosts_folder; // holds the copy
    QElapsedTimer since_start;                         // this try
    QElapsedTimer since_reply;                         // the last reply, or the try's start
    bool saw_greeting = false;
    bool saw_auth_accepted = false;
    bool saw_rename_ready = false; // RNFR taken (350)
    bool rnfr_sent_last = false;   // the last command sent was RNFR
    bool tls_refused = false;
    // SFTP: what the host-key check saw.
    bool key_rejected = false;
    curl_khmatch key_match = CURLKHMATCH_OK;
    QString key_fingerprint;
    QString key_type;
    // FTP over TLS: what verification saw of the server's certificate in this
    // request's handshakes, for the text of a refusal. It only records: the
    // decision stays OpenSSL's and libcurl's.
    bool certificate_seen = false;
    bool certificate_refused = false;
    CertificateRefusal certificate;
    SSL_verify_cb earlier_verify = nullptr;
    qint64 max_send_speed = 0;
    std::function<void(qint64, qint64)> progress;
    std::function<bool()> stop;
    bool sending = false; // progress is told for a send() alone
    qint64 progress_offset = 0;
    qint64 progress_total = 0;

    bool is_ftp() const { return endpoint.protocol != UploadProtocol::sftp; }

    // libcurl's progress, as bytes of the whole file: the part sent before a
    // resume counts too.
    // A non-zero answer ends the request (a stop asked for).
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent_now) {
        auto* state = static_cast<State*>(self);
        if (state->stop && state->stop())
            return 1;
        if (state->sending && state->progress)
            state->progress(state->progress_offset + qint64(sent_now), state->progress_total);
        return 0;
    }

    // A host that never takes the connection is given up on after a few
    // SYNs, not the login's whole bound.
    static int on_socket(void*, curl_socket_t socket, curlsocktype purpose) {
        if (purpose == CURLSOCKTYPE_IPCXN) {
            const int attempts = upload_connect_attempts;
            ::setsockopt(socket, IPPROTO_TCP, TCP_SYNCNT, &attempts, sizeof attempts);
        }
        return CURL_SOCKOPT_OK;
    }

    static size_t on_reply(char* data, size_t size, size_t count, void* self) {
        auto* state = static_cast<State*>(self);
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * count)).trimmed();
        if (!line.isEmpty()) {
            state->last_reply = line;
            state->since_reply.start();
            if (line.startsWith("220")) {
                state->saw_greeting = true;
                state->saw_auth_accepted = false;
            } else if (line.startsWith("234")) {
                state->saw_auth_accepted = true;
            } else if (line.startsWith("350") && state->rnfr_sent_last) {
                state->saw_rename_ready = true;
            }
        }
        return size * count;
    }

    // Which command went last, for the rename alone: "350" answers REST too.
    // Nothing of what is sent is kept (the password goes this way as well).
    static int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
        if (type == CURLINFO_HEADER_OUT)
            static_cast<State*>(self)->rnfr_sent_last =
                size >= 5 && std::memcmp(data, "RNFR ", 5) == 0;
        return 0;
    }

    static int on_host_key(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match,
                           void* self) {
        auto* state = static_cast<State*>(self);
        state->key_match = match;
        if (match == CURLKHMATCH_OK)
            return CURLKHSTAT_FINE;
        // Unknown or changed: refused, and the key's fingerprint told.
        state->key_rejected = true;
        if (found && found->key) {
            const QByteArray blob = found->len > 0
                                        ? QByteArray(found->key, static_cast<qsizetype>(found->len))
                                        : QByteArray::fromBase64(QByteArray(found->key));
            QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256)
                                    .toBase64(QByteArray::OmitTrailingEquals);
            state->key_fingerprint = QStringLiteral("SHA256:") + QString::fromLatin1(digest);
            state->key_type = QString::fromLatin1(key_type_name(found->keytype));
        }
        return CURLKHSTAT_REJECT;
    }

    // The slot of a TLS context that leads its verification back to this state.
    static int context_slot() {
        static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return slot;
    }

    // libcurl's TLS context for a new connection (control or data): the
    // verification callback is added, the mode libcurl chose kept.
    static CURLcode on_ssl_context(CURL*, void* context, void* self) {
        auto* ssl_context = static_cast<SSL_CTX*>(context);
        auto* state = static_cast<State*>(self);
        if (SSL_verify_cb earlier = SSL_CTX_get_verify_callback(ssl_context);
            earlier != &State::on_verify)
            state->earlier_verify = earlier;
        if (SSL_CTX_set_ex_data(ssl_context, context_slot(), state) == 1)
            SSL_CTX_set_verify(ssl_context, SSL_CTX_get_verify_mode(ssl_context),
                               &State::on_verify);
        return CURLE_OK;
    }

    // Called for each certificate of the chain: notes the server's own
    // certificate and the first error, and returns OpenSSL's verdict (or that
    // of a callback libcurl set) unchanged.
    static int on_verify(int preverify_ok, X509_STORE_CTX* store) {
        auto* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* state =
            ssl ? static_cast<State*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), context_slot()))
                : nullptr;
        if (!state)
            return preverify_ok;
        const int verdict =
            state->earlier_verify ? state->earlier_verify(preverify_ok, store) : preverify_ok;
        try {
            X509* leaf = X509_STORE_CTX_get0_cert(store);
            if (leaf && (!preverify_ok || X509_STORE_CTX_get_error_depth(store) == 0)) {
                state->certificate.leaf = describe_certificate(leaf);
                state->certificate_seen = true;
            }
            if (!preverify_ok && !state->certificate_refused) {
                state->certificate_refused = true;
                state->certificate.error = X509_STORE_CTX_get_error(store);
                state->certificate.depth = X509_STORE_CTX_get_error_depth(store);
                X509* failing = X509_STORE_CTX_get_current_cert(store);
                state->certificate.failing =
                    failing ? describe_certificate(failing) : state->certificate.leaf;
            }
        } catch (...) {
            // Out of memory: the refusal is told without the certificate.
        }
        return verdict;
    }

    QByteArray escaped(const QString& component) const {
        const QByteArray bytes = native_path(component);
        char* text =
            curl_easy_escape(curl.get(), bytes.constData(), static_cast<int>(bytes.size()));
        if (!text)
            throw Failure(QStringLiteral("out of memory for a URL"));
        const QByteArray result(text);
        curl_free(text);
        return result;
    }

    QByteArray authority() const { return host_and_port(endpoint.host, endpoint.port).toUtf8(); }

    QStringList folder_components() const {
        return endpoint.remote_folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }

    // The remote path as the protocol's commands take it (not escaped): SFTP
    // resolves a relative path from the login folder, as the URL's "/~/" does.
    // A name may lead through a subfolder of the table's ("additional/a.eps").
    bool absolute_folder() const { return endpoint.remote_folder.startsWith(QLatin1Char('/')); }

    QByteArray command_path(const QString& name) const {
        QByteArray path = absolute_folder() ? "/" : "";
        for (const QString& part : folder_components())
            path += native_path(part) + '/';
        return path + native_path(name);
    }

    QByteArray url(const QString& name) const {
        QByteArray result = (is_ftp() ? "ftp://" : "sftp://") + authority() + '/';
        // A folder from the root: FTP's URL says so by an escaped slash; an
        // SFTP path without "~/" starts at the root.
        if (absolute_folder())
            result += is_ftp() ? "%2F" : "";
        else if (!is_ftp())
            result += "~/";
        for (const QString& part : folder_components())
            result += escaped(part) + '/';
        QList<QByteArray> parts;
        for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            parts.append(escaped(part));
        return result + parts.join('/');
    }

    void prepare(const QByteArray& address) {
        CURL* handle = curl.get();
        curl_easy_reset(handle);
        error[0] = '\0';
        last_reply.clear();
        saw_greeting = false;
        saw_auth_accepted = false;
        saw_rename_ready = false;
        rnfr_sent_last = false;
        key_rejected = false;
        certificate_seen = false;
        certificate_refused = false;
        certificate = CertificateRefusal{};
        certificate.ca_file = endpoint.ca_file;
        sending = false;
        since_start.start();
        since_reply.start();
        curl_easy_setopt(handle, CURLOPT_URL, address.constData());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, is_ftp() ? "ftp" : "sftp");
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        // A server that does not answer ends the try within the bound: the
        // connection with its greeting, TLS and login, each reply, and a
        // transfer that stands still.
        // libcurl's connect timeout covers the login too: it is the login's
        // whole bound, and each reply has its own.
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, long(upload_login_timeout_s));
        curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &State::on_socket);
        curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(upload_answer_timeout_s));
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(upload_answer_timeout_s));
        const QByteArray user = endpoint.user.toUtf8();
        curl_easy_setopt(handle, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
        // Verification stays on, whatever else is set.
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!endpoint.ca_file.isEmpty())
            curl_easy_setopt(handle, CURLOPT_CAINFO, native_path(endpoint.ca_file).constData());
        curl_easy_setopt(handle, CURLOPT_FTP_CREATE_MISSING_DIRS,
                         static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
        if (is_ftp()) {
            curl_easy_setopt(handle, CURLOPT_USE_SSL,
                             static_cast<long>(endpoint.protocol == UploadProtocol::ftps
                                                   ? CURLUSESSL_ALL
                                                   : CURLUSESSL_TRY));
            curl_easy_setopt(handle, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
            // Servers that require each data connection to resume the control
            // connection's TLS session (vsftpd's require_ssl_reuse, on by
            // default) refuse many TLS 1.3 data connections with "522 SSL
            // connection failed: session reuse required": TLS 1.3 hands out its
            // session tickets after the handshake, and libcurl offers a ticket
            // the server no longer takes. TLS 1.2 resumes the one session
            // reliably; verification is the same.
            curl_easy_setopt(handle, CURLOPT_SSLVERSION,
                             static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                                 static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
            curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &State::on_ssl_context);
            curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
            curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &State::on_reply);
            curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
        } else {
            curl_easy_setopt(handle, CURLOPT_SSH_AUTH_TYPES,
                             static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
            curl_easy_setopt(handle, CURLOPT_SSH_KNOWNHOSTS,
                             native_path(known_hosts_to_read()).constData());
            curl_easy_setopt(handle, CURLOPT_SSH_KEYFUNCTION, &State::on_host_key);
            curl_easy_setopt(handle, CURLOPT_SSH_KEYDATA, this);
        }
        if (stop || progress) {
            curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &State::on_progress);
            curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
        }
        if (max_send_speed > 0)
            curl_easy_setopt(handle, CURLOPT_MAX_SEND_SPEED_LARGE,
                             static_cast<curl_off_t>(max_send_speed));
    }

    // The user's known_hosts, read once per transport into a copy of the
    // transport's own in the order libcurl needs; the file itself when it
    // cannot be read (libcurl then says so) or no copy can be made.
    QString known_hosts_to_read() {
        if (!known_hosts_copy) {
            known_hosts_copy = endpoint.known_hosts;
            try {
                const QByteArray content = read_source_file(endpoint.known_hosts);
                known_hosts_folder = std::make_unique<ScratchFolder>();
                if (known_hosts_folder->is_valid()) {
                    const OwnedPath copy = known_hosts_folder->file(QStringLiteral("known_hosts"));
                    write_file_atomically(
                        copy, known_hosts_for_libcurl(content, endpoint.host, endpoint.port));
                    known_hosts_copy = copy;
                }
            } catch (const Failure&) {
            }
        }
        return *known_hosts_copy;
    }

    QString where() const {
        return QStringLiteral("%1 (%2://%3)")
            .arg(endpoint.platform_name,
                 QString::fromLatin1(upload_protocol_name(endpoint.protocol)),
                 host_and_port(endpoint.host, endpoint.port));
    }

    TransferError error_of(CURLcode code) const {
        TransferError failure;
        if (code == CURLE_OPERATION_TIMEDOUT) {
            // Bytes went in this try: a transfer that stood still, worth
            // resuming; none: a server that does not answer.
            curl_off_t uploaded = 0;
            curl_easy_getinfo(curl.get(), CURLINFO_SIZE_UPLOAD_T, &uploaded);
            failure.kind =
                uploaded > 0 ? TransferError::Kind::stalled : TransferError::Kind::no_answer;
            failure.text = QStringLiteral("the server at %1 did not answer within %2 s")
                               .arg(host_and_port(endpoint.host, endpoint.port))
                               .arg(upload_answer_timeout_s);
            // What was waited for, and how long: the true wait, which the
            // reply's, the connection's or the login's bound ended.
            double connected_at = 0;
            curl_easy_getinfo(curl.get(), CURLINFO_CONNECT_TIME, &connected_at);
            const qint64 waited = (connected_at > 0 ? since_reply : since_start).elapsed() / 1000;
            QString what;
            if (connected_at <= 0)
                what = QStringLiteral("waited %1 s for the connection (bound: about %2 s)")
                           .arg(waited)
                           .arg(upload_connect_timeout_s);
            else if (uploaded > 0)
                what = QStringLiteral("the transfer stood still for %1 s").arg(waited);
            else if (is_ftp() && !saw_greeting)
                what = QStringLiteral("waited %1 s for its greeting").arg(waited);
            else if (since_start.elapsed() / 1000 >= upload_login_timeout_s)
                what =
                    QStringLiteral("the login took over %1 s in all").arg(upload_login_timeout_s);
            else
                what = QStringLiteral("waited %1 s for a reply").arg(waited);
            failure.text += QStringLiteral(" (") + what + QLatin1Char(')');
            if (!last_reply.isEmpty())
                failure.text += QStringLiteral("; it last said: ") + QString::fromUtf8(last_reply);
            return failure;
        }
        failure.kind = kind_of(code, last_reply);
        if (failure.kind == TransferError::Kind::stopped) {
            failure.text = QStringLiteral("the upload was stopped");
            return failure;
        }
        QString text = where() + QStringLiteral(": ") + QString::fromUtf8(curl_easy_strerror(code));
        if (error[0] != '\0')
            text += QStringLiteral(" (") + QString::fromUtf8(error) + QLatin1Char(')');
        if (!last_reply.isEmpty())
            text += QStringLiteral("; the server said: ") + QString::fromUtf8(last_reply);
        if (key_rejected) {
            failure.kind = TransferError::Kind::trust;
            const QString port = QString::number(endpoint.port);
            // A changed key's old line stays first for the host and would be
            // met again: it goes before the new one is added.
            const QString host_name = endpoint.port == 22
                                          ? endpoint.host
                                          : QStringLiteral("[%1]:%2").arg(endpoint.host, port);
            const QString remove_old =
                key_match == CURLKHMATCH_MISMATCH
                    ? QStringLiteral("remove the old one (ssh-keygen -R '%1' -f %2), then ")
                          .arg(host_name, display_text(endpoint.known_hosts))
                    : QString();
            text += QStringLiteral(
                        "; the server's %1 host key %2 is %3 %4. Check that fingerprint with "
                        "the platform by another way than this connection; if it is theirs, "
                        "%8add the key: ssh-keyscan%7 -p %5 %6 >> %4")
                        .arg(key_type.isEmpty() ? QStringLiteral("unknown") : key_type,
                             key_fingerprint.isEmpty() ? QStringLiteral("(no fingerprint)")
                                                       : key_fingerprint,
                             key_match == CURLKHMATCH_MISMATCH
                                 ? QStringLiteral("NOT the one recorded (it changed) in")
                                 : QStringLiteral("not in"),
                             display_text(endpoint.known_hosts), port, endpoint.host,
                             // Only the type offered: with the host's first line of
                             // another type (ssh-keyscan prints RSA first at times)
                             // libcurl would ask for that one, and the session fail.
                             keyscan_type(key_type).isEmpty()
                                 ? QString()
                                 : QStringLiteral(" -t ") + keyscan_type(key_type),
                             remove_old);
        } else if (failure.kind == TransferError::Kind::trust && is_ftp() &&
                   (certificate_refused ||
                    (code == CURLE_PEER_FAILED_VERIFICATION && certificate_seen))) {
            // A chain that verified and still refused: libcurl's host name check.
            text += QStringLiteral("; ") + certificate_refusal_text(certificate, endpoint.host);
        } else if (failure.kind == TransferError::Kind::trust && is_ftp()) {
            text += QStringLiteral("; the server's certificate was not trusted or TLS was "
                                   "refused: if the certificate is the platform's own, name "
                                   "its CA in accounts.ini as ca_file");
        } else if (failure.kind == TransferError::Kind::authentication) {
            text += QStringLiteral("; check the user '%1' and the password").arg(endpoint.user);
        }
        failure.text = text;
        return failure;
    }

    // Runs the request and notes whether a new connection went on without
    // TLS; returns libcurl's code.
    CURLcode perform_request() {
        const CURLcode code = curl_easy_perform(curl.get());
        if (endpoint.protocol == UploadProtocol::ftp && saw_greeting && !saw_auth_accepted &&
            code != CURLE_COULDNT_CONNECT)
            tls_refused = true;
        return code;
    }

    // Runs the request; throws TransferError.
    void perform() {
        const CURLcode code = perform_request();
        if (code != CURLE_OK)
            throw error_of(code);
    }
};

Transport::Transport(Endpoint endpoint, Secret password) : state_(std::make_unique<State>()) {
    global_init();
    state_->endpoint = std::move(endpoint);
    state_->password = std::move(password);
    if (has_line_break_or_nul(state_->endpoint.user.toUtf8().toStdString()))
        throw Failure(QStringLiteral("the user name holds a line break or NUL, which the server "
                                     "would read as a command of its own; nothing is sent"));
    if (has_line_break_or_nul(state_->password.view()))
        throw Failure(QStringLiteral("the password holds a line break or NUL, which the server "
                                     "would read as a command of its own; it is not sent"));
    if (state_->endpoint.port <= 0)
        state_->endpoint.port = default_port(state_->endpoint.protocol);
    state_->curl.reset(curl_easy_init());
    if (!state_->curl)
        throw Failure(QStringLiteral("libcurl could not start"));
    // A libcurl built without SFTP or TLS (not Debian's libcurl4) says so here.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* wanted = state_->is_ftp() ? "ftp" : "sftp";
    bool has_protocol = false;
    for (const char* const* protocol = info->protocols; protocol && *protocol; ++protocol)
        has_protocol = has_protocol || std::strcmp(*protocol, wanted) == 0;
    if (!has_protocol || (state_->is_ftp() && !(info->features & CURL_VERSION_SSL)))
        throw Failure(QStringLiteral("this libcurl (%1) cannot send %2%3")
                          .arg(QString::fromLatin1(info->version), QString::fromLatin1(wanted),
                               state_->is_ftp() ? QStringLiteral(" with TLS") : QString()));
    if (const char* speed = std::getenv(max_send_speed_variable); speed && *speed)
        state_->max_send_speed = QByteArray(speed).toLongLong();
}

Transport::~Transport() {
    clear_password();
}

const Endpoint& Transport::endpoint() const {
    return state_->endpoint;
}

QString Transport::display_address() const {
    QString folder = state_->endpoint.remote_folder;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return QStringLiteral("%1://%2/%3")
        .arg(QString::fromLatin1(upload_protocol_name(state_->endpoint.protocol)),
             host_and_port(state_->endpoint.host, state_->endpoint.port), folder);
}

bool Transport::tls_refused() const {
    return state_->tls_refused;
}

void Transport::clear_password() {
    state_->password.clear();
    // libcurl keeps a copy of its own: replace it by an empty one.
    if (state_->curl)
        curl_easy_setopt(state_->curl.get(), CURLOPT_PASSWORD, "");
}

qint64 Transport::remote_size(const QString& name) {
    State& state = *state_;
    state.prepare(state.url(name));
    curl_easy_setopt(state.curl.get(), CURLOPT_NOBODY, 1L);
    const CURLcode code = state.perform_request();
    if (code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_FTP_COULDNT_RETR_FILE ||
        (state.is_ftp() && code == CURLE_REMOTE_ACCESS_DENIED &&
         state.last_reply.startsWith("550")))
        return -1;
    if (code != CURLE_OK)
        throw state.error_of(code);
    curl_off_t length = -1;
    curl_easy_getinfo(state.curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length;
}

SendingReader::Read Transport::send(const QString& local_path, const QString& name, qint64 offset,
                                    qint64 size) {
    State& state = *state_;
    std::optional<SendingReader> reader;
    try {
        reader.emplace(local_path, size);
    } catch (const Failure& failure) {
        throw TransferError{TransferError::Kind::refused, failure.text()};
    }
    state.prepare(state.url(name));
    CURL* handle = state.curl.get();
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &read_file);
    curl_easy_setopt(handle, CURLOPT_READDATA, &*reader);
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &seek_file);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, &*reader);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    if (offset > 0) {
        reader->seek(offset);
        curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
        if (state.is_ftp())
            curl_easy_setopt(handle, CURLOPT_APPEND, 1L);
    }
    state.progress_offset = offset;
    state.progress_total = size;
    state.sending = true;
    try {
        state.perform();
    } catch (const TransferError& error) {
        // A file that ended before its size was cut short here, not by the
        // server: what was read tells the caller.
        if (error.kind == TransferError::Kind::stopped || !reader->ended_early())
            throw;
    }
    try {
        return reader->finish();
    } catch (const Failure& failure) {
        throw TransferError{TransferError::Kind::refused, failure.text()};
    }
}

void Transport::set_progress(std::function<void(qint64 sent, qint64 total)> progress) {
    state_->progress = std::move(progress);
}

void Transport::set_stop_check(std::function<bool()> stop) {
    state_->stop = std::move(stop);
}

std::optional<QStringList> Transport::list_folder() {
    State& state = *state_;
    QByteArray body;
    // The folder's URL ends with its slash: a listing.
    state.prepare(state.url(QString()));
    CURL* handle = state.curl.get();
    curl_easy_setopt(handle, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(handle, CURLOPT_FTP_CREATE_MISSING_DIRS,
                     static_cast<long>(CURLFTP_CREATE_DIR_NONE));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    const CURLcode code = state.perform_request();
    // Past the login, the folder refused: FTP's CWD says 550, SFTP finds no such file.
    if (code == CURLE_REMOTE_FILE_NOT_FOUND ||
        (state.is_ftp() && code == CURLE_REMOTE_ACCESS_DENIED &&
         state.last_reply.startsWith("550")))
        return std::nullopt;
    if (code != CURLE_OK)
        throw state.error_of(code);
    QStringList names;
    for (const QByteArray& line : body.split('\n')) {
        const QByteArray name = line.endsWith('\r') ? line.chopped(1) : line;
        if (!name.isEmpty() && name != "." && name != "..")
            names.append(path_from_native(name));
    }
    names.sort();
    return names;
}

void Transport::rename(const QString& from, const QString& to) {
    State& state = *state_;
    CurlList commands;
    if (state.is_ftp()) {
        // The commands run in the folder of from's URL, which to shares.
        commands.append("RNFR " + native_path(file_name_of(from)));
        commands.append("RNTO " + native_path(file_name_of(to)));
    } else {
        // SFTP's rename does not replace: the old file goes first.
        commands.append("*rm \"" + state.command_path(to) + '"');
        commands.append("rename \"" + state.command_path(from) + "\" \"" + state.command_path(to) +
                        '"');
    }
    state.prepare(state.url(from));
    curl_easy_setopt(state.curl.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(state.curl.get(), CURLOPT_POSTQUOTE, commands.get());
    if (state.is_ftp()) {
        curl_easy_setopt(state.curl.get(), CURLOPT_DEBUGFUNCTION, &State::on_debug);
        curl_easy_setopt(state.curl.get(), CURLOPT_DEBUGDATA, &state);
        curl_easy_setopt(state.curl.get(), CURLOPT_VERBOSE, 1L);
    }
    const CURLcode code = state.perform_request();
    if (code == CURLE_OK)
        return;
    TransferError error = state.error_of(code);
    // RNFR itself refused (no 350): this server takes no renames at all.
    if (state.is_ftp() && code == CURLE_QUOTE_ERROR && !state.saw_rename_ready)
        error.kind = TransferError::Kind::rename_refused;
    throw error;
}

void Transport::remove(const QString& name) {
    State& state = *state_;
    CurlList commands;
    if (state.is_ftp())
        commands.append("*DELE " + native_path(name));
    else
        commands.append("*rm \"" + state.command_path(name) + '"');
    state.prepare(state.url(QString()));
    curl_easy_setopt(state.curl.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(state.curl.get(), CURLOPT_POSTQUOTE, commands.get());
    state.perform();
}

} // namespace quorvane
