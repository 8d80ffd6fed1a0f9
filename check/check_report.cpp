/*
 * Turns a finished preflight report into text for a person or JSON for a program, changing nothing
 * in it. The text form stops at a report's error; otherwise it regroups the flat list of findings
 * by platform and rule, and wraps the limits, measurements and advice to the line width. Sources
 * get their numbers while the groups are written, so the legend that explains them can only follow
 * the last platform. The JSON form keeps the findings flat and in report order, and writes its
 * other keys even when there is an error.
 */
#include "check/check_report.h"

#include "base/native_path.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace quorvane {

namespace {

// Collapses line breaks and runs of white space to single spaces, which keeps an error on one
// line; text with nothing left becomes "-".
QString column(QString text) {
    text = text.simplified();
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// A file name as it is: runs of spaces kept, control characters escaped.
QString shown_name(const QString& name) {
    return terminal_text(name);
}

// text broken at spaces into lines of at most width columns; the first line
// starts with first, the others with an indent of rest spaces.
QString wrapped(const QString& first, int rest, const QString& text, int width) {
    QString out;
    QString line = first;
    bool line_has_words = false;
    // Empty parts are kept, so double spaces survive as empty words, and empty text yields just
    // first and a newline.
    const QStringList words = text.split(QLatin1Char(' '));
    for (const QString& word : words) {
        // A break needs a word already on the line, so a word longer than width stays whole and
        // overruns instead of leaving an empty line. With width 40, a line of 31 characters and a
        // word of 10 make 42, so the word moves down.
        if (line_has_words && line.size() + 1 + word.size() > width) {
            out += line + QLatin1Char('\n');
            line = QString(rest, QLatin1Char(' '));
            line_has_words = false;
        }
        if (line_has_words)
            line += QLatin1Char(' ');
        line += word;
        line_has_words = true;
    }
    return out + line + QLatin1Char('\n');
}

QString plural(qsizetype count, const char* noun) {
    return QStringLiteral("%1 %2%3")
        .arg(count)
        .arg(QLatin1String(noun))
        .arg(QLatin1String(count == 1 ? "" : "s"));
}

// The findings of one platform and rule.
struct RuleGroup {
    QString rule_id;
    // Points into the report's own list, so a group must not outlive the report. A group is
    // created only when a finding is about to be added, so first() on it is valid.
    QList<const PreflightFinding*> findings;
};

// Counts findings, not distinct files: a file with two findings under one rule takes two of these
// places.
constexpr int names_shown = 3;

} // namespace

QString format_report_text(const PreflightReport& report, const TextReportOptions& options) {
    if (!report.error.isEmpty())
        return QStringLiteral("error: ") + column(report.error) + QLatin1Char('\n');
    // A narrower width is raised to 40 columns, which leaves room for words after the indents of 6
    // and 8.
    const int width = std::max(40, options.width);
    QStringList legend; // source texts by number - 1
    // Gives a source its number at first use and the same number after that: sources A, B, A get
    // 1, 2, 1. The linear search keeps the legend in order of first mention.
    const auto source_number = [&](const PreflightFinding& f) {
        qsizetype index = legend.indexOf(f.source);
        if (index < 0) {
            legend.append(f.source);
            index = legend.size() - 1;
        }
        return index + 1;
    };

    QString text;
    int files = 0, accepted = 0, warnings = 0, refused = 0;
    for (const PlatformSummary& s : report.platforms) {
        // Totals are sums over platforms, so a file counted under two platforms counts twice in
        // the closing line.
        files += s.files;
        accepted += s.accepted;
        warnings += s.warnings;
        refused += s.refused;
        text += QStringLiteral("%1: %2, %3 accepted, %4 with warnings, %5 refused\n")
                    .arg(s.platform, plural(s.files, "file"))
                    .arg(s.accepted)
                    .arg(s.warnings)
                    .arg(s.refused);
        // Refusals first, then warnings; rules in the order they were met.
        QList<RuleGroup> groups;
        // Both passes fill the same groups, so a rule met with both verdicts keeps one group with
        // its refusals in front, and the heading takes its word from the first finding.
        for (const Verdict verdict : {Verdict::refuse, Verdict::warn}) {
            for (const PreflightFinding& f : report.findings) {
                if (f.platform != s.platform || f.verdict != verdict)
                    continue;
                auto group = std::ranges::find(groups, f.rule_id, &RuleGroup::rule_id);
                if (group == groups.end()) {
                    groups.append({f.rule_id, {}});
                    // append may move the list's storage, so the iterator has to be taken again
                    // before it is used.
                    group = groups.end() - 1;
                }
                group->findings.append(&f);
            }
        }
        for (const RuleGroup& group : groups) {
            const PreflightFinding& first = *group.findings.first();
            // A set, so that a file breaking the rule several times counts once in the heading.
            QSet<QString> names;
            for (const PreflightFinding* f : group.findings)
                names.insert(f->file);
            // The heading goes in as first with no text to wrap, so it stays on one line whatever
            // its length.
            text += wrapped(QStringLiteral("  %1 [%2] %3: %4")
                                .arg(first.verdict == Verdict::refuse ? QStringLiteral("REFUSED")
                                                                      : QStringLiteral("WARNING"))
                                .arg(source_number(first))
                                .arg(first.rule, plural(names.size(), "file")),
                            6, QString(), width);
            // Compares one field of each finding with the first's. A value shared by the whole
            // group is printed once for it; otherwise each finding listed carries its own.
            const auto all_same = [&](QString PreflightFinding::*field) {
                return std::ranges::all_of(group.findings, [&](const PreflightFinding* f) {
                    return f->*field == first.*field;
                });
            };
            const bool one_limit = all_same(&PreflightFinding::limit);
            const bool one_advice = all_same(&PreflightFinding::advice);
            if (one_limit && !first.limit.isEmpty())
                text += wrapped(QStringLiteral("    limit: "), 6, first.limit, width);
            const qsizetype shown = options.verbose
                                        ? group.findings.size()
                                        : std::min<qsizetype>(names_shown, group.findings.size());
            for (qsizetype i = 0; i < shown; ++i) {
                const PreflightFinding& f = *group.findings[i];
                QString detail = f.measured;
                if (!one_limit && !f.limit.isEmpty())
                    detail += QStringLiteral(" (limit: ") + f.limit + QLatin1Char(')');
                text += wrapped(QStringLiteral("    ") + shown_name(f.file) + QStringLiteral(": "),
                                6, detail, width);
                if (!one_advice && !f.advice.isEmpty())
                    text += wrapped(QStringLiteral("      to do: "), 8, f.advice, width);
            }
            // With 5 findings and no verbose, 3 are listed and this line says 2 more.
            if (shown < group.findings.size())
                text += QStringLiteral("    ... and %1 more (--verbose lists them all)\n")
                            .arg(group.findings.size() - shown);
            if (one_advice && !first.advice.isEmpty())
                text += wrapped(QStringLiteral("    to do: "), 6, first.advice, width);
        }
    }
    text += QStringLiteral("Checked %1: %2 accepted, %3 with warnings, %4 refused\n")
                .arg(plural(files, "file"))
                .arg(accepted)
                .arg(warnings)
                .arg(refused);
    if (!report.run_settings.isEmpty()) {
        text += QStringLiteral("One setting for every platform checked (every size rule at "
                               "once):\n");
        // One source and the folder's entry make two, and then the folder's line is left out; two
        // sources and the folder make three, and it is shown as "every file".
        const bool several = report.run_settings.size() > 2;
        for (const RunSetting& run : report.run_settings) {
            if (run.source.isEmpty() && !several)
                continue; // one source: the folder's setting is its own
            const QString name =
                run.source.isEmpty() ? QStringLiteral("every file") : shown_name(run.source);
            text += wrapped(QStringLiteral("  ") + name + QStringLiteral(": "), 6, run.text, width);
        }
    }
    if (!legend.isEmpty()) {
        text += QStringLiteral("Sources:\n");
        for (qsizetype i = 0; i < legend.size(); ++i)
            text += wrapped(QStringLiteral("  [%1] ").arg(i + 1), 6, legend[i], width);
    }
    return text;
}

QByteArray format_report_json(const PreflightReport& report) {
    QJsonObject root;
    root.insert(QStringLiteral("output_root"), report.output_root);
    // Unlike the text form, an error does not end the output: the key is added and the arrays
    // follow, empty if the report holds nothing for them.
    if (!report.error.isEmpty())
        root.insert(QStringLiteral("error"), report.error);
    QJsonArray findings;
    for (const PreflightFinding& f : report.findings) {
        findings.append(QJsonObject{
            {QStringLiteral("platform"), f.platform},
            {QStringLiteral("file"), f.file},
            {QStringLiteral("rule_id"), f.rule_id},
            {QStringLiteral("rule"), f.rule},
            {QStringLiteral("measured"), f.measured},
            {QStringLiteral("limit"), f.limit},
            {QStringLiteral("source"), f.source},
            {QStringLiteral("verdict"), verdict_text(f.verdict)},
            {QStringLiteral("advice"), f.advice},
        });
    }
    root.insert(QStringLiteral("findings"), findings);
    QJsonArray platforms;
    for (const PlatformSummary& s : report.platforms) {
        platforms.append(QJsonObject{
            {QStringLiteral("platform"), s.platform},
            {QStringLiteral("files"), s.files},
            {QStringLiteral("accepted"), s.accepted},
            {QStringLiteral("warnings"), s.warnings},
            {QStringLiteral("refused"), s.refused},
        });
    }
    root.insert(QStringLiteral("platforms"), platforms);
    // The key is absent, not an empty array, when there are no run settings, so a reader must test
    // for it.
    if (!report.run_settings.isEmpty()) {
        QJsonArray run_settings;
        for (const RunSetting& run : report.run_settings) {
            QJsonArray passing;
            for (const Setting& setting : run.passing.settings())
                passing.append(QJsonObject{{QStringLiteral("scale"), setting.scale},
                                           {QStringLiteral("square"), setting.square}});
            // An empty source is written as JSON null, which sets the folder's entry apart from
            // one that names a source.
            run_settings.append(QJsonObject{
                {QStringLiteral("source"),
                 run.source.isEmpty() ? QJsonValue() : QJsonValue(run.source)},
                {QStringLiteral("passing"), passing},
                {QStringLiteral("text"), run.text},
            });
        }
        root.insert(QStringLiteral("run_settings"), run_settings);
    }
    root.insert(QStringLiteral("exit_status"), preflight_exit_status(report));
    // QJsonObject keeps its keys sorted, so the order of the inserts above does not show in the
    // output.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace quorvane
