/*
 * Lays an account's own settings over the platform's entry in the upload table to give one
 * Endpoint. The protocol is settled before the port, as the fallback port depends on it.
 * has_server then tells whether the result names anywhere to send files.
 */
#include "upload/account_endpoint.h"

#include "base/native_path.h"
#include "conversion/platform_catalogue.h"
#include "upload/upload_table.h"

#include <QDir>

#include <cstdlib>

namespace quorvane {

QString default_known_hosts() {
    const char* home = std::getenv("HOME");
    const QString base = home && *home ? path_from_native(home) : QDir::homePath();
    return base + QStringLiteral("/.ssh/known_hosts");
}

Endpoint account_endpoint(const QString& platform_key, const Account* account) {
    Endpoint endpoint;
    endpoint.platform_key = platform_key;
    if (const PlatformEntry* entry = find_platform(platform_key))
        endpoint.platform_name = QString::fromLatin1(entry->platform_name);
    const UploadServer* server = upload_server(platform_key);
    // A platform without an upload server gets its key and, if catalogued, its name; the account's
    // settings are not applied.
    if (!server)
        return endpoint;
    const bool own_host = account && !account->host.isEmpty();
    endpoint.protocol = account && account->protocol ? *account->protocol : server->protocol;
    // A server given to the account of a platform that publishes none (the
    // FTP login Vectorstock gives on request) is FTP, TLS tried first.
    if (own_host && endpoint.protocol == UploadProtocol::none)
        endpoint.protocol = UploadProtocol::ftp;
    endpoint.host = own_host ? account->host : QString::fromUtf8(server->host);
    // The table's port belongs to the table's host, so an account's own host passes it over: with
    // table port 2222, an own host and no account port, the result is default_port(protocol).
    endpoint.port = account && account->port > 0      ? account->port
                    : (!own_host && server->port > 0) ? server->port
                                                      : default_port(endpoint.protocol);
    // An optional, unlike the host: a folder given as empty text still replaces the table's.
    endpoint.remote_folder = account && account->remote_folder
                                 ? *account->remote_folder
                                 : QString::fromUtf8(server->remote_folder);
    if (account) {
        endpoint.user = account->user;
        endpoint.ca_file = account->ca_file;
        endpoint.known_hosts =
            account->known_hosts.isEmpty() ? default_known_hosts() : account->known_hosts;
    }
    return endpoint;
}

bool has_server(const Endpoint& endpoint) {
    return !endpoint.host.isEmpty() && endpoint.protocol != UploadProtocol::none;
}

} // namespace quorvane
