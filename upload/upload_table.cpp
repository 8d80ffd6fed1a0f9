#include "upload/upload_table.h"

#include "base/file_kind.h"

#include <QStringList>

namespace quorvane {

namespace {

// Each row is what its source says, read on the day given. Where a platform
// publishes no upload server the row says so (UploadProtocol::none, no host)
// and the upload step points to the browser: no host here is guessed. An
// account in accounts.ini may name a host of its own (a server a platform
// gave that account), which then takes the row's place.
constexpr UploadServer upload_servers[] = {
    {"shutterstock", UploadProtocol::ftps, "ftps.shutterstock.com", 21, "",
     "https://submit.shutterstock.com/",
     "Shutterstock Contributor Help: How to upload content via FTPS (FileZilla: host "
     "ftps.shutterstock.com, port 21, explicit FTP over TLS)",
     "http://submit.shutterstock.com/help/ru/articles/10617392", "2026-12-16",
     "Files go to the login folder; the submission is made in the Contributor web page "
     "afterwards.",
     "", ""},
    {"vectorstock", UploadProtocol::none, "", 0, "", "https://www.vectorstock.com/",
     "VectorStock FAQ: Uploading", "http://vectorstock.com/faq/artists/uploading", "2026-12-16",
     "Uploads are made in the browser (JPG preview, then the EPS). An FTP login is given "
     "on request by e-mail to artists with 100+ files; its host is not published: name "
     "it in accounts.ini once given.",
     "", ""},
    {"pngtree", UploadProtocol::none, "", 0, "", "https://pngtree.com/",
     "Pngtree: Cooperation agreement", "https://pngtree.com/cooperation", "2026-12-16",
     "Works are uploaded through the site; no upload server is published.", "", ""},
    {"dreamstime", UploadProtocol::ftp, "upload.dreamstime.com", 21, "",
     "https://www.dreamstime.com/", "Dreamstime: Instructions for uploading your images via FTP",
     "https://www.dreamstime.com/ftpinstructions/index.htm", "2026-12-16",
     "Plain FTP, passive mode; user is the numeric Dreamstime ID, password the account's; "
     "files for review (the JPG) go to the login folder, outside its subfolders, and "
     "additional formats (the EPS) into its 'additional' subfolder ('modelrelease' holds "
     "model releases). The official page's text as read names no host: "
     "upload.dreamstime.com is the one its FTP-account page gives as quoted in the "
     "multistockphoto documentation (https://rubydoc.info/gems/multistockphoto/Dreamstime).",
     "additional", "eps"},
    {"adobestock", UploadProtocol::sftp, "", 22, "", "https://contributor.stock.adobe.com/",
     "Adobe Stock Contributor User Guide: Upload your content",
     "https://helpx.adobe.com/stock/contributor/help/uploading-content.html", "2026-12-16",
     "SFTP for qualified accounts; server and login are shown per account in the "
     "Contributor portal (Upload > Learn more), not published: name the host in "
     "accounts.ini. Port 22 is SFTP's own; the page gives none.",
     "", ""},
    {"canva", UploadProtocol::none, "", 0, "", "https://www.canva.com/",
     "Canva Support: File Transfer Protocol",
     "https://canvasupport.zendesk.com/hc/en-us/articles/220180587-File-Transfer-Protocol",
     "2026-12-16",
     "Contributors use FTP on port 21 to the root folder, but the server address is not "
     "in the page's text as read: none is recorded here.",
     "", ""},
    {"miricanvas", UploadProtocol::none, "", 0, "",
     "https://slashpage.com/miricanvas-template-home/template-submission-guide",
     "MiriCanvas: Template Submission Guide (submit on DesignHub)",
     "https://slashpage.com/miricanvas-template-home/template-submission-guide", "2026-12-16",
     "Content is submitted in the browser on DesignHub; no upload server is published.", "", ""},
    {"desainstock", UploadProtocol::none, "", 0, "", "", "no published source found", "",
     "2026-12-16", "No upload facts were found published for Desainstock.", "", ""},
};

} // namespace

const UploadServer* upload_server(const QString& platform_key) {
    for (const UploadServer& server : upload_servers) {
        if (platform_key == QLatin1String(server.platform_key))
            return &server;
    }
    return nullptr;
}

QString upload_subfolder(const UploadServer& server, const QString& file_name) {
    const QString folder = QString::fromUtf8(server.additional_folder);
    if (folder.isEmpty())
        return {};
    const FileKind kind = file_kind_of(file_name);
    const QStringList extensions =
        QString::fromUtf8(server.additional_extensions).split(QStringLiteral(", "));
    return kind != FileKind::other &&
                   extensions.contains(QLatin1String(file_kind_extension(kind) + 1))
               ? folder
               : QString();
}

const char* upload_protocol_name(UploadProtocol protocol) {
    switch (protocol) {
    case UploadProtocol::ftp:
        return "ftp";
    case UploadProtocol::ftps:
        return "ftps";
    case UploadProtocol::sftp:
        return "sftp";
    case UploadProtocol::none:
        break;
    }
    return "none";
}

bool upload_protocol_from_name(const QString& name, UploadProtocol* protocol) {
    for (UploadProtocol candidate :
         {UploadProtocol::ftp, UploadProtocol::ftps, UploadProtocol::sftp, UploadProtocol::none}) {
        if (name == QLatin1String(upload_protocol_name(candidate))) {
            *protocol = candidate;
            return true;
        }
    }
    return false;
}

int default_port(UploadProtocol protocol) {
    return protocol == UploadProtocol::sftp ? 22 : 21;
}

} // namespace quorvane
