#pragma once

#include "check/delivery_check.h"

#include <QMainWindow>

#include <thread>

class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QVBoxLayout;

namespace quorvane {

class FindingsFilter;
class FindingsModel;

// The readiness check of a delivery in a window: the folder, the check's
// progress, a summary per platform, the findings with filters and the sources
// they cite. The check runs on a thread of its own; its progress and report
// come back as queued calls, so the window never waits for it but when it
// ends a check (a new folder, closing).
class CheckWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit CheckWindow(QWidget* parent = nullptr);
    ~CheckWindow() override;

    // Checks the delivery a path stands for (see delivery_folder_for), ending
    // a check in progress first.
    void check_folder(const QString& path);
    bool check_in_progress() const { return checking_; }
    // The last finished check's report; empty before one.
    const PreflightReport& report() const { return report_; }

    // Widgets the operations use.
    QLabel* folder_label = nullptr;
    QPushButton* choose_folder_btn = nullptr;
    QPushButton* check_again_btn = nullptr;
    QPushButton* metadata_btn = nullptr;
    QPushButton* accounts_btn = nullptr;
    QPushButton* upload_btn = nullptr;
    QLabel* status_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QGroupBox* summary_group = nullptr;
    QGroupBox* findings_group = nullptr;
    QComboBox* platform_combo = nullptr;
    QComboBox* verdict_combo = nullptr;
    QLabel* shown_label = nullptr;
    QTableView* findings_view = nullptr;
    QLabel* details_label = nullptr; // the selected finding, whole
    QGroupBox* sources_group = nullptr;

    FindingsModel* findings_model = nullptr;
    FindingsFilter* findings_filter = nullptr;

  public slots:
    void choose_folder();
    void check_again();
    void apply_filters();
    // The upload's dialogs, window-modal and not waited for: the accounts,
    // and the upload of the checked delivery (after a check that read one).
    void open_accounts();
    // The metadata sheet of the folder's sources, window-modal and not
    // waited for; a saved sheet has the delivery checked again.
    void open_metadata();
    void open_upload();

  signals:
    // A check ended with a report, the one report() now holds.
    void check_finished();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void init_ui();
    QWidget* create_folder_section();
    QWidget* create_progress_section();
    QWidget* create_summary_section();
    QWidget* create_findings_section();
    QWidget* create_sources_section();

    void show_progress(quint64 check_id, int checked, int total);
    void show_report(quint64 check_id, const PreflightReport& report);
    void show_summary();
    void show_filters();
    void show_sources();
    void show_details();
    // Opens the folder that holds a finding's file, in the system's file manager.
    void open_finding_folder(const QModelIndex& index);
    void set_status(const QString& text);
    void update_buttons();
    // Ends a check in progress and waits for its thread; its queued calls
    // that are still to come are ignored.
    void stop_check();
    // The one call site of the folder chooser.
    QString ask_for_folder();

    QString folder_;
    PreflightReport report_;
    QGridLayout* summary_grid_ = nullptr;
    QVBoxLayout* sources_layout_ = nullptr;
    // Each check has its own id; calls queued by an earlier one are dropped.
    quint64 check_id_ = 0;
    bool checking_ = false;
    std::jthread check_thread_;
};

} // namespace quorvane
