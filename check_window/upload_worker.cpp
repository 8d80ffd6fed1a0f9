#include "check_window/upload_worker.h"

#include <QElapsedTimer>

#include <exception>

namespace quorvane {

namespace {

// Turns the engine's calls into the worker's signals, on the worker's thread.
class SignallingObserver : public UploadObserver {
  public:
    explicit SignallingObserver(UploadWorker& worker) : worker_(worker) {}

    void line(const QString& text) override { emit worker_.line_told(text); }
    void error_line(const QString& text) override { emit worker_.error_told(text); }
    void file_state(const UploadFileEvent& event) override {
        emit worker_.file_state_changed(event);
    }
    void file_progress(const QString& platform_name, const QString& file_name, qint64 sent,
                       qint64 total) override {
        // libcurl tells progress many times a second: the window needs far fewer.
        const QString file = platform_name + QLatin1Char('/') + file_name;
        if (file == last_file_ && sent < total && told_.isValid() && told_.elapsed() < 100)
            return;
        last_file_ = file;
        told_.start();
        emit worker_.file_progress(platform_name, file_name, sent, total);
    }
    bool stop_requested() const override { return worker_.isInterruptionRequested(); }
    void finished(const UploadCounts& counts) override { counts_ = counts; }

    UploadCounts counts_;

  private:
    UploadWorker& worker_;
    QString last_file_;
    QElapsedTimer told_;
};

} // namespace

UploadWorker::UploadWorker(UploadRequest request, PreflightReport report, QObject* parent)
    : QThread(parent), request_(std::move(request)), report_(std::move(report)) {}

void UploadWorker::run() {
    SignallingObserver observer(*this);
    int status = upload_exit_failed;
    try {
        status = run_upload(request_, report_, observer);
    } catch (const std::exception& failure) {
        // The engine turns what it expects into lines; anything else ends the run here.
        emit error_told(QString::fromUtf8(failure.what()));
    }
    emit upload_finished(status, observer.counts_);
}

} // namespace quorvane
