/*
 * Shows preflight findings as a read-only table, filters them by platform and verdict, and gathers
 * the sources they cite. The model holds the list, and one table of titles and text functions
 * drives both its headers and its cells. The filter asks the model for cell text and roles, then
 * maps its visible rows back to whole findings. A list of findings, such as the filter's shown
 * ones, can be grouped by source without either model.
 */
#include "check/findings_model.h"

#include "base/native_path.h"

#include <algorithm>
#include <array>

namespace quorvane {

namespace {

QString source_cell(const PreflightFinding& f) {
    return f.source_title.isEmpty() ? QStringLiteral("no published source found") : f.source_title;
}

// An entry's position is its column number, so the order must agree with the model's column
// constants, which the filter uses. An entry left out would leave a null text function at the end,
// which data() would call.
struct FindingColumn {
    const char* title;
    QString (*text)(const PreflightFinding&);
};

// clang-format off
constexpr std::array<FindingColumn, FindingsModel::column_count> columns{{
    {"Platform", [](const PreflightFinding& f) { return f.platform; }},
    {"File",     [](const PreflightFinding& f) { return f.file; }},
    {"Verdict",  [](const PreflightFinding& f) { return verdict_display_text(f.verdict); }},
    {"Rule",     [](const PreflightFinding& f) { return f.rule; }},
    {"Measured", [](const PreflightFinding& f) { return f.measured; }},
    {"Limit",    [](const PreflightFinding& f) { return f.limit; }},
    {"Advice",   [](const PreflightFinding& f) { return f.advice; }},
    {"Source",   source_cell},
}};
// clang-format on

} // namespace

// Every value other than refuse reads as a warning, so a new verdict would need its own case here.
QString verdict_display_text(Verdict verdict) {
    return verdict == Verdict::refuse ? QStringLiteral("Refused") : QStringLiteral("Warning");
}

FindingsModel::FindingsModel(QObject* parent) : QAbstractTableModel(parent) {}

void FindingsModel::set_findings(QList<PreflightFinding> findings) {
    // The swap must lie between the two reset calls: views and the filter then drop their old
    // indexes and read the rows afresh.
    beginResetModel();
    findings_ = std::move(findings);
    endResetModel();
}

int FindingsModel::rowCount(const QModelIndex& parent) const {
    // A cell has no children, so a valid parent gets 0 rows.
    return parent.isValid() ? 0 : int(findings_.size());
}

int FindingsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QVariant FindingsModel::data(const QModelIndex& index, int role) const {
    // This also bounds the row and column, so the lookups below need no range check.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PreflightFinding& finding = findings_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    // Long rules and advice are cut off in their cells; the tip shows them whole.
    case Qt::ToolTipRole:
        // Names as they are: a byte that is not UTF-8 as \xNN, not as U+FFFD.
        return escaped_text(columns[std::size_t(index.column())].text(finding));
    case verdict_role:
        return int(finding.verdict);
    case source_url_role:
        return finding.source_url;
    default:
        return {};
    }
}

QVariant FindingsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= column_count ||
        (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(columns[std::size_t(section)].title);
}

FindingsFilter::FindingsFilter(QObject* parent) : QSortFilterProxyModel(parent) {}

void FindingsFilter::set_platform(const QString& platform) {
    if (platform == platform_)
        return;
    // Stored before invalidateFilter(), which runs filterAcceptsRow() again with the new value. An
    // empty platform lets all through.
    platform_ = platform;
    invalidateFilter();
}

void FindingsFilter::set_verdict(std::optional<Verdict> verdict) {
    if (verdict == verdict_)
        return;
    verdict_ = verdict;
    invalidateFilter();
}

QList<PreflightFinding> FindingsFilter::shown_findings() const {
    const auto* findings = qobject_cast<const FindingsModel*>(sourceModel());
    QList<PreflightFinding> shown;
    if (!findings)
        return shown;
    // Rows are taken in the proxy's order, sorting included.
    for (int row = 0; row < rowCount(); ++row)
        shown.append(findings->findings()[mapToSource(index(row, 0)).row()]);
    return shown;
}

bool FindingsFilter::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    const QAbstractItemModel* model = sourceModel();
    if (!platform_.isEmpty()) {
        const QModelIndex platform =
            model->index(source_row, FindingsModel::platform_column, source_parent);
        // Compared with the displayed text, which data() has escaped, and not with the raw field.
        if (model->data(platform).toString() != platform_)
            return false;
    }
    if (verdict_) {
        const QModelIndex verdict =
            model->index(source_row, FindingsModel::verdict_column, source_parent);
        // Compared by number through the role, so rewording the display text does not affect
        // filtering.
        if (model->data(verdict, FindingsModel::verdict_role).toInt() != int(*verdict_))
            return false;
    }
    return true;
}

// Sources keep the order of first citation, and title, URL and reading date must all match.
// Findings of one source with rules A, B, A give one entry listing A, B.
QList<CitedSource> cited_sources(const QList<PreflightFinding>& findings) {
    QList<CitedSource> sources;
    for (const PreflightFinding& f : findings) {
        auto same = std::find_if(sources.begin(), sources.end(), [&](const CitedSource& s) {
            return s.title == f.source_title && s.url == f.source_url && s.read_on == f.read_on;
        });
        if (same == sources.end()) {
            sources.append({f.source_title, f.source_url, f.read_on, {}});
            // Appending may move the list's storage, so the iterator is taken anew.
            same = sources.end() - 1;
        }
        if (!same->rules.contains(f.rule))
            same->rules.append(f.rule);
    }
    return sources;
}

} // namespace quorvane
