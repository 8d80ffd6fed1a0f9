#pragma once

#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <optional>

#include <utility>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;

namespace quorvane {

class ConversionWorker;

// The one window: folder and platform selection, starting and stopping a run,
// its progress and log, and opening the output root.
class SVGConverterApp : public QMainWindow {
    Q_OBJECT

  public:
    explicit SVGConverterApp(QWidget* parent = nullptr);
    ~SVGConverterApp() override;

    // Selection state.
    QStringList svg_files;
    QString input_dir;
    QString output_dir;
    QPointer<ConversionWorker> worker;
    // How long an Inkscape child of a run may take, in seconds; nothing for
    // the worker's defaults.
    std::optional<int> inkscape_time_limit_seconds;

    // Widgets the operations use.
    QLabel* file_label = nullptr;
    QComboBox* scale_combo = nullptr;
    QCheckBox* force_1x1_checkbox = nullptr;
    // Platform key and its box, in catalogue order.
    QList<std::pair<QString, QCheckBox*>> platform_checkboxes;
    QProgressBar* progress_bar = nullptr;
    QLabel* progress_label = nullptr;
    QPushButton* start_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QPushButton* open_folder_btn = nullptr;
    QTextEdit* log_text = nullptr;

    QCheckBox* platform_checkbox(const QString& platform_key) const;
    // Keys of the checked platform boxes, in catalogue order.
    QStringList checked_platforms() const;
    // Whether a worker's thread is running.
    bool run_in_progress() const;

  public slots:
    void browse_folder();
    void select_all_platforms();
    void deselect_all_platforms();
    void start_conversion();
    void stop_conversion();
    void update_progress(int value, const QString& text);
    void update_log(const QString& message);
    void conversion_finished();
    void conversion_error(const QString& error_message);
    void open_output_folder();
    void _update_start_button_state();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void init_ui();
    QWidget* create_heading();
    QWidget* create_file_section();
    QWidget* create_scale_section();
    QWidget* create_platform_section();
    QWidget* create_progress_section();
    QWidget* create_button_section();
    QWidget* create_log_section();
    QWidget* create_footer();

    // The window's own lines, appended as plain text without moving the view,
    // after the worker's lines that came before them.
    void append_log(const QString& line);
    // Shows the worker's progress and lines that wait to be shown.
    void show_worker_notifications();
    void insert_log_line(const QString& line);
    // Ends a run in progress as Stop does and waits for its thread.
    void stop_and_wait();
    // The one call site of every message box, so that tests can answer them.
    void show_message(QMessageBox::Icon icon, const QString& title, const QString& text);
    // The one call site of the folder chooser.
    QString ask_for_folder();

    // Whether the log's view keeps the newest worker line in sight.
    bool log_follows_newest_line_ = false;

    // The worker's notifications wait here at most this long to be shown.
    static constexpr int show_interval_ms = 50;
    QTimer* show_timer_ = nullptr;
    QStringList pending_log_lines_;
    std::optional<std::pair<int, QString>> pending_progress_;
    // The run's files that were not delivered whole, for its end.
    QStringList failed_files_;
    qsizetype run_files_ = 0;
};

} // namespace quorvane
