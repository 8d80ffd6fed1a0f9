#include "check/check_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvane {

namespace {

QString column(QString text) {
    text = text.simplified();
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

QString format_report_text(const PreflightReport& report) {
    if (!report.error.isEmpty())
        return QStringLiteral("error: ") + column(report.error) + QLatin1Char('\n');
    const QString separator = QStringLiteral("  ");
    QString text;
    for (const PreflightFinding& f : report.findings) {
        QStringList columns{column(f.platform), column(f.file),     verdict_text(f.verdict),
                            column(f.rule),     column(f.measured), column(f.limit),
                            column(f.source)};
        if (!f.advice.isEmpty())
            columns.append(column(f.advice));
        text += columns.join(separator) + QLatin1Char('\n');
    }
    for (const PlatformSummary& s : report.platforms) {
        text += QStringLiteral("%1  files %2  accepted %3  warnings %4  refused %5\n")
                    .arg(column(s.platform))
                    .arg(s.files)
                    .arg(s.accepted)
                    .arg(s.warnings)
                    .arg(s.refused);
    }
    return text;
}

QByteArray format_report_json(const PreflightReport& report) {
    QJsonObject root;
    root.insert(QStringLiteral("output_root"), report.output_root);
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
    root.insert(QStringLiteral("exit_status"), preflight_exit_status(report));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace quorvane
