/*
 * Edits, saves and tries out one platform's upload login. Choosing a platform fills the fields
 * from the accounts file; Save and Test read them back through account_from_fields and stop if it
 * finds a problem. Work that may have to wait runs on work_thread_ and posts its result to the GUI
 * thread, where it counts only while its number still equals work_id_. Until then working_ keeps
 * out a second job and a change of platform. The thread uses the dialog, so it has to be joined
 * before the dialog goes.
 */
#include "check_window/accounts_dialog.h"

#include "check_window/named_widgets.h"
#include "conversion/platform_catalogue.h"
#include "upload/account_endpoint.h"
#include "upload/account_saving.h"
#include "upload/connection_test.h"
#include "upload/upload_table.h"

#include "base/failure.h"
#include "base/native_path.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QVBoxLayout>

#include <array>

namespace quorvane {

namespace {

// Stands at index 0 of protocol_combo: show_account selects it when an account names no protocol,
// and account_from_fields then leaves the protocol unset.
const QString as_published = QStringLiteral("As published");

// The protocol choices after "As published".
constexpr std::array<UploadProtocol, 3> protocol_choices{
    {UploadProtocol::ftp, UploadProtocol::ftps, UploadProtocol::sftp}};

// Falls back to the key itself when the catalogue has no such entry, so that a message still names
// something.
QString platform_name_of(const QString& key) {
    const PlatformEntry* entry = find_platform(key);
    return entry ? QString::fromLatin1(entry->platform_name) : key;
}

// Where the platform takes files, as its table row says.
QString published_text(const QString& key) {
    // The row decides the text: no protocol means uploads in the browser, a protocol with an empty
    // host means a host of its own for each account, and a protocol with a host is quoted in full.
    // A key without a row gives an empty text.
    const UploadServer* server = upload_server(key);
    const QString name = platform_name_of(key);
    if (!server)
        return {};
    // One arg call with several strings replaces the markers in a single pass, so a sequence such
    // as %20 in the address or the note is not taken for a marker. Chained calls would lose that.
    if (server->protocol == UploadProtocol::none)
        return QStringLiteral("%1 publishes no upload server: it takes uploads in the browser at "
                              "%2. A host given here (an FTP login %1 gave) is used instead. %3")
            .arg(name, QString::fromUtf8(server->browser_url), QString::fromUtf8(server->note));
    const QString protocol = QString::fromLatin1(upload_protocol_name(server->protocol));
    // Reads the first character of a C string, so a row's host may be empty but not null.
    if (!*server->host)
        return QStringLiteral("%1 takes %2, at the host it shows each account: give it here. %3")
            .arg(name, protocol, QString::fromUtf8(server->note));
    return QStringLiteral("%1 takes %2 at %3. %4")
        .arg(name, protocol, host_and_port(QString::fromUtf8(server->host), server->port),
             QString::fromUtf8(server->note));
}

} // namespace

// An empty or unknown key makes findData return -1, which becomes index 0. The combo already
// stands there after init_ui, so selecting it emits no change and show_account has to be called
// outright; for a later platform it runs a second time and fills in the same values.
AccountsDialog::AccountsDialog(const QString& platform_key, QWidget* parent) : QDialog(parent) {
    init_ui();
    const int index = platform_combo->findData(platform_key);
    platform_combo->setCurrentIndex(index >= 0 ? index : 0);
    show_account();
}

// Joins while the dialog is still whole, because the worker hands it to invokeMethod. This also
// covers a dialog that is deleted without passing through reject; a result still queued for it is
// discarded by Qt along with the object.
AccountsDialog::~AccountsDialog() {
    wait_for_work();
}

void AccountsDialog::init_ui() {
    setWindowTitle(QStringLiteral("Upload Accounts"));
    resize(640, 520);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    // A field is named by its label, tied to it as its buddy.
    const auto add_row = [&](const QString& text, QWidget* field, QPushButton* beside = nullptr) {
        auto* label = plain_label(text);
        label->setBuddy(field);
        if (!beside) {
            form->addRow(label, field);
            return;
        }
        auto* row = new QHBoxLayout();
        row->addWidget(field, 1);
        row->addWidget(beside);
        form->addRow(label, row);
    };

    platform_combo = new QComboBox();
    for (const PlatformEntry& entry : platform_catalogue())
        platform_combo->addItem(QString::fromLatin1(entry.platform_name),
                                QString::fromLatin1(entry.platform_key));
    add_row(QStringLiteral("Platform:"), platform_combo);
    // Connected after the combo is filled: the first addItem moves the index from -1 to 0, and
    // show_account would then reach for fields that are still null.
    connect(platform_combo, &QComboBox::currentIndexChanged, this, &AccountsDialog::show_account);
    published_label = plain_label(QString());
    published_label->setWordWrap(true);
    // Outside the form, where a wrapped text gets the height it needs.
    layout->addLayout(form);
    layout->addWidget(published_label);
    // add_row captured this pointer by reference, so from here on it adds its rows to the second
    // form, below the published text.
    form = new QFormLayout();

    user_edit = new QLineEdit();
    add_row(QStringLiteral("User:"), user_edit);
    host_edit = new QLineEdit();
    add_row(QStringLiteral("Host:"), host_edit);
    port_edit = new QLineEdit();
    // An empty field gets past the validator; account_from_fields then leaves the port unset.
    port_edit->setValidator(new QIntValidator(1, 65535, port_edit));
    add_row(QStringLiteral("Port:"), port_edit);
    protocol_combo = new QComboBox();
    // This entry comes first and the rest keep the order of protocol_choices, because
    // account_from_fields takes index n as protocol_choices[n - 1]. An entry put in between would
    // shift the protocols.
    protocol_combo->addItem(as_published);
    for (UploadProtocol protocol : protocol_choices)
        protocol_combo->addItem(QString::fromLatin1(upload_protocol_name(protocol)));
    add_row(QStringLiteral("Protocol:"), protocol_combo);
    remote_folder_edit = new QLineEdit();
    add_row(QStringLiteral("Remote folder:"), remote_folder_edit);
    ca_file_edit = new QLineEdit();
    choose_ca_file_btn = named_button(QStringLiteral("Choose CA File..."));
    add_row(QStringLiteral("CA file:"), ca_file_edit, choose_ca_file_btn);
    connect(choose_ca_file_btn, &QPushButton::clicked, this, [this] {
        const QString file =
            ask_for_file(QStringLiteral("Choose the CA Certificate"), ca_file_edit->text());
        if (!file.isEmpty())
            ca_file_edit->setText(file);
    });
    known_hosts_edit = new QLineEdit();
    choose_known_hosts_btn = named_button(QStringLiteral("Choose Known Hosts..."));
    add_row(QStringLiteral("Known hosts:"), known_hosts_edit, choose_known_hosts_btn);
    connect(choose_known_hosts_btn, &QPushButton::clicked, this, [this] {
        const QString file =
            ask_for_file(QStringLiteral("Choose the Known Hosts File"), known_hosts_edit->text());
        if (!file.isEmpty())
            known_hosts_edit->setText(file);
    });
    password_edit = new QLineEdit();
    password_edit->setEchoMode(QLineEdit::Password);
    add_row(QStringLiteral("Password:"), password_edit);
    layout->addLayout(form);

    result_label = plain_label(QString());
    result_label->setWordWrap(true);
    result_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    result_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(result_label, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    test_btn = named_button(QStringLiteral("Test connection"));
    connect(test_btn, &QPushButton::clicked, this, &AccountsDialog::test_connection);
    buttons->addWidget(test_btn);
    save_btn = named_button(QStringLiteral("Save"));
    connect(save_btn, &QPushButton::clicked, this, &AccountsDialog::save);
    buttons->addWidget(save_btn);
    close_btn = named_button(QStringLiteral("Close"));
    connect(close_btn, &QPushButton::clicked, this, &AccountsDialog::reject);
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);
    // A button in a dialog is auto-default by itself and takes over the default role while it has
    // the focus. Test and Close give that up, so they do not take the Enter key from Save.
    test_btn->setAutoDefault(false);
    close_btn->setAutoDefault(false);
    save_btn->setDefault(true);
}

// Returns the catalogue key stored as the item's data, not the name shown; it is empty when
// nothing is selected.
QString AccountsDialog::platform_key() const {
    return platform_combo->currentData().toString();
}

// Reads the accounts file anew on each call, so edits that were not saved are dropped when the
// platform changes. The published values appear as placeholders and the account's own as text,
// which keeps the two apart: a blank field shows what the platform publishes.
void AccountsDialog::show_account() {
    const QString key = platform_key();
    set_label_text(published_label, published_text(key));
    const UploadServer* server = upload_server(key);
    host_edit->setPlaceholderText(server && *server->host ? QString::fromUtf8(server->host)
                                                          : QString());
    port_edit->setPlaceholderText(server && server->port > 0 ? QString::number(server->port)
                                                             : QString());
    remote_folder_edit->setPlaceholderText(server ? QString::fromUtf8(server->remote_folder)
                                                  : QString());
    known_hosts_edit->setPlaceholderText(default_known_hosts());
    password_edit->setPlaceholderText(QStringLiteral("kept in the Secret Service"));
    // A password typed for one platform must not stay in the field, or Save would store it under
    // the next platform's key.
    password_edit->clear();

    const AccountsFile file = read_accounts(accounts_file_path());
    // A file with an error counts as having no account: the fields go blank and the error is shown
    // as the result.
    const Account* account = file.error.isEmpty() ? file.find(key) : nullptr;
    const Account none;
    const Account& shown = account ? *account : none;
    user_edit->setText(shown.user);
    // A host with colons, as in an IPv6 address, is shown in brackets: ::1 appears as [::1]. Any
    // other host is shown as it is.
    host_edit->setText(shown.host.contains(QLatin1Char(':'))
                           ? QLatin1Char('[') + shown.host + QLatin1Char(']')
                           : shown.host);
    port_edit->setText(shown.port > 0 ? QString::number(shown.port) : QString());
    // Found by the name the combo was filled with: ftps, for example, is at index 2.
    protocol_combo->setCurrentIndex(shown.protocol ? protocol_combo->findText(QString::fromLatin1(
                                                         upload_protocol_name(*shown.protocol)))
                                                   : 0);
    remote_folder_edit->setText(shown.remote_folder.value_or(QString()));
    ca_file_edit->setText(shown.ca_file);
    known_hosts_edit->setText(shown.known_hosts);
    if (!file.error.isEmpty())
        show_result(file.error);
    else if (!account)
        show_result(QStringLiteral("No %1 account in %2 yet.")
                        .arg(platform_name_of(key), display_text(file.path)));
    else
        show_result(QString());
}

// Builds an account from the trimmed fields and returns what checked_account makes of it, so
// callers should go on with that and not with the raw text. A blank port or remote folder stays
// unset. The password is no part of it; save and test_connection read that field themselves.
std::optional<Account> AccountsDialog::account_from_fields() {
    Account account;
    account.platform_key = platform_key();
    account.user = user_edit->text().trimmed();
    account.host = host_edit->text().trimmed();
    if (!port_edit->text().trimmed().isEmpty())
        account.port = port_edit->text().trimmed().toInt();
    // Indexes 1, 2 and 3 give ftp, ftps and sftp. The test also keeps -1, no selection, away from
    // the array.
    if (protocol_combo->currentIndex() > 0)
        account.protocol = protocol_choices[std::size_t(protocol_combo->currentIndex() - 1)];
    if (!remote_folder_edit->text().trimmed().isEmpty())
        account.remote_folder = remote_folder_edit->text().trimmed();
    account.ca_file = ca_file_edit->text().trimmed();
    account.known_hosts = known_hosts_edit->text().trimmed();
    if (account.user.isEmpty()) {
        show_result(QStringLiteral("A user is needed: the name the platform gave for its upload "
                                   "server."));
        return std::nullopt;
    }
    QString problem;
    std::optional<Account> checked = checked_account(account, &problem);
    if (!checked)
        show_result(problem);
    return checked;
}

// Reaches finish_save by two routes: directly when no password is typed, otherwise as a queued
// call after store_password has run on the worker. Either way the accounts file is written on the
// GUI thread, once the outcome of storing the password is known.
void AccountsDialog::save() {
    if (working_)
        return;
    const std::optional<Account> account = account_from_fields();
    if (!account)
        return;
    const QByteArray typed = password_edit->text().toUtf8();
    if (typed.isEmpty()) {
        finish_save(*account, QString(), false);
        return;
    }
    // The Secret Service may ask its user to unlock the keyring first.
    set_working(true);
    show_result(QStringLiteral("Keeping the password in the Secret Service..."));
    // work_id_ is raised and compared on the GUI thread alone, so it needs no lock; the worker
    // carries a copy. A thread that has finished stays joinable, hence the wait before a new one
    // takes its place.
    const quint64 id = ++work_id_;
    wait_for_work();
    work_thread_ = std::jthread(
        [this, id, account = *account,
         password = Secret(std::string_view(typed.constData(), size_t(typed.size())))] {
            // Works on copies taken when Save was pressed, not on the widgets, which belong to the
            // GUI thread.
            const QString problem = store_password(account.platform_key, account.user, password);
            QMetaObject::invokeMethod(
                this,
                [this, id, account, problem] {
                    if (id == work_id_)
                        finish_save(account, problem, true);
                },
                Qt::QueuedConnection);
        });
}

// Tries to write the account even if the password could not be stored, and reports both outcomes
// in one text. An empty store_problem means success only together with password_given; without it,
// no store was tried.
void AccountsDialog::finish_save(const Account& account, const QString& store_problem,
                                 bool password_given) {
    const QString path = accounts_file_path();
    const QString name = platform_name_of(account.platform_key);
    QString text;
    // The last argument is false in one case, a password that was typed and stored. With nothing
    // typed, or after a failed store, it is true.
    try {
        // A password line the section had goes once the Secret Service keeps the password.
        save_account(path, account, !password_given || !store_problem.isEmpty());
        text = QStringLiteral("Saved the %1 account in %2 (mode 0600, no password in it).")
                   .arg(name, display_text(path));
    } catch (const Failure& failure) {
        text = QStringLiteral("Not saved: ") + failure.text();
    }
    if (password_given && store_problem.isEmpty()) {
        text += QStringLiteral(" The password is kept in the Secret Service.");
        // Emptied once stored, so the next Save takes the direct route. After a failed store the
        // text stays for another attempt.
        password_edit->clear();
    } else if (password_given) {
        text += QStringLiteral(" The password was not kept: %1. Set %2 when you upload instead.")
                    .arg(store_problem, password_variable(account.platform_key));
    }
    // The working state ends before the signal, so a slot connected to work_finished can start the
    // next job at once.
    set_working(false);
    show_result(text);
    emit work_finished();
}

// Tries what the fields say, saved or not. A job already running or a field that breaks a rule
// ends it without a signal; a missing server ends it with work_finished, although no thread was
// started.
void AccountsDialog::test_connection() {
    if (working_)
        return;
    const std::optional<Account> account = account_from_fields();
    if (!account)
        return;
    const Endpoint endpoint = account_endpoint(account->platform_key, &*account);
    if (!has_server(endpoint)) {
        show_result(QStringLiteral("%1 publishes no upload server: give the host the platform "
                                   "named for your account.")
                        .arg(endpoint.platform_name));
        emit work_finished();
        return;
    }
    set_working(true);
    show_result(
        QStringLiteral("Connecting to %1...").arg(host_and_port(endpoint.host, endpoint.port)));
    const QByteArray typed = password_edit->text().toUtf8();
    const quint64 id = ++work_id_;
    wait_for_work();
    work_thread_ = std::jthread([this, id, endpoint, account = *account,
                                 typed_password = Secret(std::string_view(
                                     typed.constData(), size_t(typed.size())))]() mutable {
        // Moving the password out of the capture is what requires the lambda to be mutable.
        Secret password = std::move(typed_password);
        ConnectionTestResult result;
        if (password.empty()) {
            // The password the upload would use: the environment, the Secret
            // Service, the file's line.
            const AccountsFile file = read_accounts(accounts_file_path());
            // The account built from the fields does not know whether the file's section has a
            // password line, so that one flag is copied over before find_password is asked. User,
            // host and the rest stay as typed.
            Account saved = account;
            if (const Account* found = file.find(account.platform_key))
                saved.has_password_line = found->has_password_line;
            password = find_password(file, saved).password;
        }
        if (password.empty())
            result.text = QStringLiteral("No password for %1: type it in Password (Save keeps it "
                                         "in the Secret Service), or set %2.")
                              .arg(account.user, password_variable(account.platform_key));
        else
            result = quorvane::test_connection(endpoint, std::move(password));
        QMetaObject::invokeMethod(
            this,
            [this, id, result] {
                // The number differs once reject has raised it. reject also ends the working
                // state, so nothing is left to do here.
                if (id != work_id_)
                    return;
                set_working(false);
                show_result((result.ok ? QStringLiteral("Connection works. ")
                                       : QStringLiteral("Connection failed: ")) +
                            result.text);
                emit work_finished();
            },
            Qt::QueuedConnection);
    });
}

void AccountsDialog::show_result(const QString& text) {
    set_label_text(result_label, text);
}

// Locks what would start a second job or switch the platform. The text fields and Close stay
// usable, since a job works on copies and reject can deal with one in progress.
void AccountsDialog::set_working(bool working) {
    working_ = working;
    save_btn->setEnabled(!working);
    test_btn->setEnabled(!working);
    platform_combo->setEnabled(!working);
}

// Opens at the path the field holds now. A cancelled chooser returns an empty string, which the
// callers take as no change.
QString AccountsDialog::ask_for_file(const QString& title, const QString& current) {
    return QFileDialog::getOpenFileName(this, title, current);
}

// Blocks until the worker function returns; it takes no stop token, so it cannot be cut short.
// Waiting on the GUI thread does not deadlock, because the worker posts its result as a queued
// call and does not wait for it to run. Joining a thread that was not started or was already
// joined would throw, hence the test.
void AccountsDialog::wait_for_work() {
    if (work_thread_.joinable())
        work_thread_.join();
}

// The Close button, Escape and the window's own close control all lead here. The number is raised
// before the wait, so a result posted during it is already out of date when it is delivered.
void AccountsDialog::reject() {
    // A test or a save in progress ends within its bounds; its result is dropped.
    ++work_id_;
    wait_for_work();
    set_working(false);
    QDialog::reject();
}

} // namespace quorvane
