#pragma once

#include "base/file_kind.h"
#include "check/check_rules.h"
#include "check/size_advice.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>

namespace quorvane {

// One broken rule of one delivered file.
struct PreflightFinding {
    QString platform;     // the platform's folder name, e.g. "Shutterstock"
    QString file;         // the file's name inside that folder
    QString rule_id;      // key into preflight_rules()
    QString rule;         // the rule's text
    QString measured;     // what the file has
    QString limit;        // what the rule asks for
    QString source;       // title and address of the rule's source, or "no published source found"
    QString source_title; // empty when no published source was found
    QString source_url;
    QString read_on; // the day the source was read (or searched for)
    Verdict verdict = Verdict::refuse;
    QString advice; // what would pass, in terms of the program's options where they matter
};

// Counts of one platform folder. Each file is counted once, by its worst
// finding: accepted (none), warnings (warnings only) or refused.
struct PlatformSummary {
    QString platform;
    int files = 0;
    int accepted = 0;
    int warnings = 0;
    int refused = 0;
};

// One entry of a platform folder as the check judged it. The upload sends
// from this list, never from a listing of its own, and only while a file's
// bytes are the ones judged.
struct JudgedFile {
    QString platform; // the platform's folder name
    QString file;     // the entry's name inside that folder
    FileKind kind = FileKind::other;
    bool regular = false;         // folders, links and devices are judged, never sent
    std::optional<Verdict> worst; // the worst finding; no value: accepted
    QString sha256;               // lower-case hex of the bytes judged; empty when unread
    qint64 size = 0;
};

struct PreflightReport {
    QString output_root;              // the Microstock_Ready folder that was read
    QString error;                    // set when there was nothing to check
    QList<PreflightFinding> findings; // by platform (catalogue order), file name, rule
    QList<PlatformSummary> platforms; // the platform folders present, catalogue order
    QList<JudgedFile> files;          // every entry judged, by platform, in folder order
    // When several platforms were checked: per source, then for the whole
    // folder (source empty), the settings that pass every size rule at once.
    QList<RunSetting> run_settings;
};

// Exit statuses for a command that runs the check.
inline constexpr int preflight_exit_passed = 0;
inline constexpr int preflight_exit_unreadable = 2; // no delivery to check
inline constexpr int preflight_exit_refused = 3;

// Checks what a conversion delivered against each platform's published rules.
// folder is the folder that was converted (its Microstock_Ready is read), or
// the Microstock_Ready folder itself. Source SVGs found in the converted
// folder are read to say which scale would pass a size rule. Reads only.
// observer.progress is called from the checking thread after each file, and
// observer.checking before it with the platform folder's and the file's name;
// a stop requested through observer.stop ends the check early, and the
// report's error then says it was stopped.
struct CheckObserver {
    std::function<void(int checked, int total)> progress;
    std::function<void(const QString& platform, const QString& file)> checking;
    std::stop_token stop;
};
// With platform_keys, only those platforms' folders are checked.
PreflightReport check_delivery(const QString& folder, const CheckObserver& observer = {},
                               const QStringList& platform_keys = {});

QString verdict_text(Verdict verdict);

} // namespace quorvane
