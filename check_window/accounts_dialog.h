#pragma once

#include "upload/accounts.h"

#include <QDialog>

#include <optional>
#include <thread>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvane {

// One platform's upload account at a time: user, host, port, protocol, remote
// folder, CA file and known hosts, written to accounts.ini (mode 0600, the
// rest of the file kept), and the password kept in the Secret Service, never
// in the file. "Test connection" logs in and lists the remote folder under the
// upload's own trust rules. Saving the password and the test talk to other
// processes, so they run on a thread of their own; their results come back
// as queued calls.
class AccountsDialog : public QDialog {
    Q_OBJECT

  public:
    // Shows platform_key's account, or the first platform's.
    explicit AccountsDialog(const QString& platform_key = {}, QWidget* parent = nullptr);
    ~AccountsDialog() override;

    bool busy() const { return working_; }
    QString platform_key() const;

    QComboBox* platform_combo = nullptr;
    QLabel* published_label = nullptr; // where the platform takes files, as it publishes it
    QLineEdit* user_edit = nullptr;
    QLineEdit* host_edit = nullptr;
    QLineEdit* port_edit = nullptr;
    QComboBox* protocol_combo = nullptr;
    QLineEdit* remote_folder_edit = nullptr;
    QLineEdit* ca_file_edit = nullptr;
    QPushButton* choose_ca_file_btn = nullptr;
    QLineEdit* known_hosts_edit = nullptr;
    QPushButton* choose_known_hosts_btn = nullptr;
    QLineEdit* password_edit = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* test_btn = nullptr;
    QPushButton* close_btn = nullptr;
    QLabel* result_label = nullptr; // what the last save or test found

  public slots:
    void show_account();
    void save();
    void test_connection();

  signals:
    // A save or a test ended; result_label says how.
    void work_finished();

  protected:
    void reject() override;

  private:
    void init_ui();
    // The account the fields stand for, judged by the rules accounts.ini is
    // read by; nothing and the reason in result_label when they break one.
    std::optional<Account> account_from_fields();
    void finish_save(const Account& account, const QString& store_problem, bool password_given);
    void show_result(const QString& text);
    void set_working(bool working);
    // The one call site of the file chooser.
    QString ask_for_file(const QString& title, const QString& current);
    void wait_for_work();

    bool working_ = false;
    quint64 work_id_ = 0;
    std::jthread work_thread_;
};

} // namespace quorvane
