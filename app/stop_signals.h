#pragma once

#include <QObject>

class QSocketNotifier;
class QThread;

namespace quorvane {

// SIGINT, SIGTERM and SIGHUP (a terminal closed, a remote session dropped) as
// an event: the handler only writes to a pipe, which the event loop watches.
// A second signal takes its default action, the way out of a stuck run. One
// instance at a time.
class StopSignals : public QObject {
    Q_OBJECT

  public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    // Installs the handlers; returns the system's reason on failure, else empty.
    QString install();

    // Starts thread with the stop signals blocked in it, so that the
    // handler sees them on the thread that installed it.
    static void start_with_signals_blocked(QThread& thread);

  signals:
    void stop_requested();

  private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace quorvane
