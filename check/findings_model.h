#pragma once

// The findings of a readiness check as a table for views: one row per
// finding, and a filter by platform and verdict. Qt Core only, so that it is
// tested without a window.

#include "check/delivery_check.h"

#include <QAbstractTableModel>
#include <QList>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane {

// A verdict as the window names it: "Refused" or "Warning".
QString verdict_display_text(Verdict verdict);

class FindingsModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    // In the order of the columns; the model's column table follows it.
    enum Column {
        platform_column,
        file_column,
        verdict_column,
        rule_column,
        measured_column,
        limit_column,
        advice_column,
        source_column,
        column_count
    };
    // The row's Verdict (as int) in every column, for filters.
    static constexpr int verdict_role = Qt::UserRole;
    // The row's source URL in every column; empty when the source has none.
    static constexpr int source_url_role = Qt::UserRole + 1;

    explicit FindingsModel(QObject* parent = nullptr);

    // Replaces every row.
    void set_findings(QList<PreflightFinding> findings);
    const QList<PreflightFinding>& findings() const { return findings_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    QList<PreflightFinding> findings_;
};

// The rows of a FindingsModel of one platform and one verdict, or of all.
class FindingsFilter : public QSortFilterProxyModel {
    Q_OBJECT

  public:
    explicit FindingsFilter(QObject* parent = nullptr);

    // A platform folder name such as "Canva"; empty for every platform.
    void set_platform(const QString& platform);
    // Nothing for every verdict.
    void set_verdict(std::optional<Verdict> verdict);

    // The findings of the rows shown, in their order. The source model must
    // be a FindingsModel.
    QList<PreflightFinding> shown_findings() const;

  protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

  private:
    QString platform_;
    std::optional<Verdict> verdict_;
};

// One source the findings cite, once however many findings cite it.
struct CitedSource {
    QString title; // empty: no published source was found
    QString url;   // may be empty when there is a title
    QString read_on;
    QStringList rules; // the rules that cite it, each once, in the findings' order
};

// The distinct sources of findings, in the order they are first cited.
QList<CitedSource> cited_sources(const QList<PreflightFinding>& findings);

} // namespace quorvane
