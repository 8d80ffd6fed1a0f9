/*
 * Turns the check's report for one platform into a list of files, each with the action to take
 * and, where it is not simply sent, the reason. Each file is first judged alone: by kind, name,
 * refusing findings, then its digest against the one the check recorded and against the record of
 * what was sent. Where the platform takes EPS and JPEG together, a second pass over the finished
 * list brings the two halves of an artwork into line. Nothing is transferred here; the files are
 * only read for their digests.
 */
#include "upload/upload_plan.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/file_kind.h"
#include "base/native_path.h"
#include "base/unique_fd.h"
#include "conversion/platform_catalogue.h"
#include "writers/platform_metadata_file.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

// Cuts at the last dot only, so "a.b.eps" gives "a.b". A name with no dot, or with its only dot in
// front, stays whole.
QString base_of(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name : name.left(dot);
}

// up_to_date is left out on purpose: that half is already on the server, so it gives no cause to
// hold back the other.
bool blocks_pair(PlanAction action) {
    return action == PlanAction::refused || action == PlanAction::not_deliverable ||
           action == PlanAction::unsendable_name || action == PlanAction::changed_since_check;
}

} // namespace

// Returns the first problem found, or an empty string when the name can be used; plan_platform
// puts the text into the reason it shows.
QString remote_name_problem(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("an empty name");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("'.' and '..' name folders");
    if (name.startsWith(QLatin1Char('.')))
        return QStringLiteral("a name starting with '.' is hidden on the server");
    if (name.startsWith(QLatin1Char('-')) || name.startsWith(QLatin1Char('*')))
        return QStringLiteral("a name starting with '-' or '*' reads as an option");
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            return QStringLiteral("a control character in the name");
        if (u == '/' || u == '\\')
            return QStringLiteral("a '/' or '\\' in the name");
        if (u == '"' || u == ';')
            return QStringLiteral("a '\"' or ';' in the name (FTP and SFTP commands take them "
                                  "apart)");
    }
    // The limit counts encoded bytes, not characters: in UTF-8, 101 two-byte letters make 202
    // bytes and are refused. remote_temporary_name adds 9 bytes more.
    if (native_path(name).size() > 200)
        return QStringLiteral("a name longer than 200 bytes");
    return {};
}

// "a.eps" becomes ".a.eps.qv-part". The leading dot keeps it apart from planned names, since
// remote_name_problem refuses those that start with one.
QString remote_temporary_name(const QString& name) {
    return QLatin1Char('.') + name + QStringLiteral(".qv-part");
}

// Decided from the recipe's steps; an unknown key gives false here, whereas plan_platform throws
// for it.
bool platform_sends_pairs(const QString& platform_key) {
    const PlatformEntry* entry = find_platform(platform_key);
    if (!entry)
        return false;
    const auto has = [&](RecipeStep step) {
        return std::find(entry->recipe.begin(), entry->recipe.end(), step) != entry->recipe.end();
    };
    return has(RecipeStep::Eps) && has(RecipeStep::Jpeg) && !has(RecipeStep::ZipPngEps);
}

QList<PlannedFile> plan_platform(const QString& platform_key, const QString& platform_folder,
                                 const PreflightReport& report, const SentLookup& sent) {
    const PlatformEntry* entry = find_platform(platform_key);
    if (!entry)
        throw Failure(QStringLiteral("unknown platform key ") + platform_key);
    const QString platform_name = QString::fromLatin1(entry->platform_name);
    const QList<FileKind> kinds = delivered_kinds(*entry);

    // The first refusing finding of each file.
    QHash<QString, const PreflightFinding*> refusals;
    // The map holds pointers into report.findings, which stay valid because the report is const
    // and outlives this call. Findings are matched by the platform's name, not its key.
    for (const PreflightFinding& finding : report.findings) {
        if (finding.platform == platform_name && finding.verdict == Verdict::refuse &&
            !refusals.contains(finding.file))
            refusals.insert(finding.file, &finding);
    }

    // What the check judged, not what the folder holds now: a file it never
    // saw is never sent.
    QList<PlannedFile> plan;
    for (const JudgedFile& item : report.files) {
        // Hidden entries are the program's own temporaries or not ours at all.
        if (item.platform != platform_name || !item.regular ||
            item.file.startsWith(QLatin1Char('.')))
            continue;
        // The platform's metadata file is handed over on its site (Shutterstock
        // asks for it on its Submit page, never through FTPS): it is no
        // artwork, and never planned.
        if (is_platform_metadata_file(platform_key, item.file))
            continue;
        PlannedFile file;
        file.name = item.file;
        file.local_path = join_path(platform_folder, item.file);
        // The first case that applies gives the reason, so a file of the wrong kind is reported as
        // such even if the check also refused it.
        if (!kinds.contains(item.kind)) {
            file.action = PlanAction::not_deliverable;
            file.reason =
                QStringLiteral("not a file %1 takes from this program").arg(platform_name);
        } else if (const QString problem = remote_name_problem(item.file); !problem.isEmpty()) {
            file.action = PlanAction::unsendable_name;
            file.reason = QStringLiteral("its name cannot go to a server: ") + problem;
        } else if (const PreflightFinding* refusal = refusals.value(item.file)) {
            file.action = PlanAction::refused;
            file.reason = QStringLiteral("the check refuses it: %1 (%2; %3)")
                              .arg(refusal->rule, refusal->measured, refusal->limit);
        }
        if (file.action == PlanAction::send) {
            // Hashing reads the whole file, so it is done only for files not yet held back. The
            // call also fills in the size, which the comparison with the sent record needs.
            file.sha256 = file_sha256(file.local_path, &file.size);
            if (file.sha256 != item.sha256) {
                file.action = PlanAction::changed_since_check;
                file.reason = QStringLiteral("it changed after the check judged it: check the "
                                             "delivery again");
            } else if (sent) {
                if (const std::optional<SentRecord> record = sent(item.file);
                    record && record->sha256 == file.sha256 && record->size == file.size) {
                    file.action = PlanAction::up_to_date;
                    file.reason =
                        QStringLiteral("on the server already, unchanged since ") + record->sent_at;
                }
            }
        }
        // Files held back are listed too, so the caller can show why, and the pairing below can
        // find them.
        plan.append(file);
    }

    if (platform_sends_pairs(platform_key)) {
        // EPS and JPEG of one artwork, by the name before the extension.
        QHash<QString, QList<qsizetype>> groups;
        // Groups hold positions in the plan, which no longer grows or changes order from here on.
        for (qsizetype i = 0; i < plan.size(); ++i) {
            const FileKind kind = file_kind_of(plan[i].name);
            if (kind == FileKind::eps || kind == FileKind::jpeg)
                groups[base_of(plan[i].name)].append(i);
        }
        for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
            const QList<qsizetype>& members = group.value();
            if (members.size() == 1) {
                PlannedFile& file = plan[members.first()];
                // This also overrides up_to_date: a half already sent is still reported when its
                // partner is absent from the plan. A file that was blocked keeps its own, more
                // exact reason.
                if (!blocks_pair(file.action)) {
                    const bool is_eps = file_kind_of(file.name) == FileKind::eps;
                    file.pair_with =
                        group.key() + (is_eps ? QStringLiteral(".jpg") : QStringLiteral(".eps"));
                    file.action = PlanAction::not_deliverable;
                    file.reason = QStringLiteral("its pair %1 is missing: %2 takes the EPS "
                                                 "and the JPEG together")
                                      .arg(file.pair_with, platform_name);
                }
                continue;
            }
            PlannedFile& a = plan[members[0]];
            PlannedFile& b = plan[members[1]];
            a.pair_with = b.name;
            b.pair_with = a.name;
            // Both directions are tried because either half may be the blocked one. If a.eps is
            // refused and a.jpg would be sent, a.jpg becomes refused with the EPS's reason quoted;
            // if both are blocked, each keeps its own.
            for (auto [self, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
                if (blocks_pair(other->action) && !blocks_pair(self->action)) {
                    self->action = other->action;
                    self->reason = QStringLiteral("kept back with its pair %1: %2")
                                       .arg(other->name, other->reason);
                }
            }
            // A pair travels together: with a.eps up to date and a.jpg changed, both are sent. Two
            // halves that are both up to date stay as they are.
            for (auto [self, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
                if (self->action == PlanAction::up_to_date && other->action == PlanAction::send) {
                    self->action = PlanAction::send;
                    self->reason =
                        QStringLiteral("sent again with its changed pair ") + other->name;
                }
            }
        }
    }
    return plan;
}

} // namespace quorvane
