#pragma once

// Where each platform takes uploads, as the platforms publish it: one constant
// table, each row with the source it was read from and the day it was read.

#include <QString>

namespace quorvane {

// How files travel to a platform's server.
enum class UploadProtocol {
    none, // no published upload server: the platform takes uploads in the browser
    ftp,  // FTP; TLS is tried first (AUTH TLS), plain only when the server refuses it
    ftps, // FTP with explicit TLS required (AUTH TLS, protected data connections)
    sftp, // SSH's file transfer, host keys checked against known_hosts
};

struct UploadServer {
    const char* platform_key;
    UploadProtocol protocol;
    const char* host;          // empty when the platform publishes none
    int port;                  // 0 when the platform publishes none (the protocol's own then)
    const char* remote_folder; // folder under the login folder, "" for the login folder itself
    const char* browser_url;   // where the platform takes uploads in a browser, or ""
    const char* source_title;
    const char* source_url;
    const char* read_on; // YYYY-MM-DD
    const char* note;    // what else the source says, or where the facts come from
    // A folder under remote_folder for the files of these extensions (", "
    // separated, without dots), where the platform keeps the reviewed file
    // apart from its other formats; "" for none.
    const char* additional_folder;
    const char* additional_extensions;
};

// The folder, relative to the account's remote folder, that a file of this
// name goes to on the platform: "" or the row's additional folder.
QString upload_subfolder(const UploadServer& server, const QString& file_name);

// The row of a platform key, or nullptr for an unknown key.
const UploadServer* upload_server(const QString& platform_key);

// "ftp", "ftps", "sftp" or "none", and back (nullopt-like: false on an unknown name).
const char* upload_protocol_name(UploadProtocol protocol);
bool upload_protocol_from_name(const QString& name, UploadProtocol* protocol);

// The protocol's own port: 21 for FTP and FTPS, 22 for SFTP.
int default_port(UploadProtocol protocol);

} // namespace quorvane
