/*
 * Logs in once, lists the remote folder and turns the outcome into a result with a sentence to
 * read. The password is moved into a Transport that lives only inside the try block. A
 * TransferError or Failure thrown there does not reach the caller: its text becomes the result's
 * text.
 */
#include "upload/connection_test.h"

#include "base/failure.h"

namespace quorvane {

namespace {

// At most this many names are shown; the count says the rest.
constexpr int names_shown = 10;

} // namespace

ConnectionTestResult test_connection(const Endpoint& endpoint, Secret password) {
    ConnectionTestResult result;
    try {
        Transport transport(endpoint, std::move(password));
        const std::optional<QStringList> names = transport.list_folder();
        transport.clear_password();
        // Set only once the listing has returned, so a failed login or listing leaves ok false.
        result.ok = true;
        result.text = QStringLiteral("Logged in to %1 as %2: ")
                          .arg(transport.display_address(), endpoint.user);
        if (!names) {
            result.text +=
                QStringLiteral("the remote folder is not there yet; the upload makes it.");
        } else if (names->isEmpty()) {
            result.text += QStringLiteral("the remote folder is empty.");
        } else {
            // With 12 names the text gives the count 12, the first ten names and an ellipsis; with
            // exactly 10 there is no ellipsis.
            result.text +=
                (names->size() == 1
                     ? QStringLiteral("the remote folder holds 1 file: ")
                     : QStringLiteral("the remote folder holds %1 files: ").arg(names->size())) +
                names->mid(0, names_shown).join(QStringLiteral(", ")) +
                (names->size() > names_shown ? QStringLiteral(", ...") : QString()) +
                QLatin1Char('.');
        }
        if (transport.tls_refused())
            result.text += QStringLiteral(" The server refused TLS: the login went in plain text.");
    } catch (const TransferError& error) {
        result.text = error.text;
    } catch (const Failure& failure) {
        result.text = failure.text();
    }
    return result;
}

} // namespace quorvane
