#pragma once

// Which delivered files go to a platform, which stay and why. Reads the
// platform folder, the check's findings and the ledger's rows; sends nothing.

#include "base/file_digest.h"
#include "check/delivery_check.h"
#include "upload/ledger.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quorvane {

// Why a name cannot go to a server as it is, or empty when it can. Names go
// into URLs and FTP/SFTP commands: '/', '\\', '"', ';', control characters,
// a leading '.', '-' or '*', and "." / ".." are refused rather than escaped.
QString remote_name_problem(const QString& name);

// The remote temporary a file is sent to before it is renamed into place.
QString remote_temporary_name(const QString& name);

enum class PlanAction {
    send,
    up_to_date,         // on the server already, unchanged
    refused,            // the check refuses it (or its pair partner)
    not_deliverable,    // no file the platform takes, a missing partner
    unsendable_name,    // a file the platform takes under a name that cannot go to a server
    changed_since_check // its bytes are not the ones the check judged
};

struct PlannedFile {
    QString name;
    QString local_path;
    qint64 size = 0;
    QString sha256; // lower-case hex; empty when not read
    PlanAction action = PlanAction::send;
    QString reason;    // why it is not sent, or why it is sent again
    QString pair_with; // the partner's name for files that travel as a pair
};

// Looks up what the ledger has for a file name of this platform's target.
using SentLookup = std::function<std::optional<SentRecord>(const QString& name)>;

// The plan of one platform folder, in the order the check judged its files:
// the files are the report's judged files of this platform (a file the check
// did not judge is not planned, nor is the platform's metadata file), a file with a refusing
// finding stays, and a file whose bytes differ from those judged stays as changed. Where the
// platform takes EPS and JPEG of one artwork together (Vectorstock, Dreamstime), the two go
// together or not at all: a refused or missing partner keeps both back, and a changed one sends
// both. Throws Failure when the folder cannot be read.
QList<PlannedFile> plan_platform(const QString& platform_key, const QString& platform_folder,
                                 const PreflightReport& report, const SentLookup& sent);

// Whether a platform's EPS and JPEG of one artwork travel together.
bool platform_sends_pairs(const QString& platform_key);

} // namespace quorvane
