/*
 * Looks up and stores upload passwords through libsecret's blocking calls, each bounded in time by
 * a watchdog thread. Both functions first check for a session bus, then hand libsecret the
 * cancellable of a CancelAfter and call finish() once the call returns, which settles whether the
 * limit struck. They share one schema and the same three attributes, so a lookup finds what a
 * store wrote. A lookup that times out sets a process-wide flag that makes later lookups fail at
 * once; storing neither reads nor sets it.
 */
#include "upload/secret_service.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace quorvane {

namespace {

// Whether a D-Bus session bus is there to ask, without starting one.
bool session_bus_present() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A non-empty address is enough; it is not tried here, so a dead one shows up later as the
    // call's own error.
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/')
        return false;
    struct stat status {};
    const std::string socket_path = std::string(runtime) + "/bus";
    return ::stat(socket_path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

const SecretSchema* quorvane_schema() {
    // Static, so the returned pointer outlives the call. With DONT_MATCH_NAME items are matched by
    // their attributes alone, whatever schema name they were stored under.
    static const SecretSchema schema = {"io.quorvane.Quorvane.Upload",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {
                                            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"platform", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// A cancellable that cancels itself when the call given it has not returned
// within a limit: a service that does not answer (or a bus that has to start
// one) is given up on.
class CancelAfter {
  public:
    explicit CancelAfter(std::chrono::seconds limit)
        : cancellable_(g_cancellable_new()), watchdog_([this, limit] {
              std::unique_lock lock(mutex_);
              // The predicate is tested before the wait, so a finish() that came first is not
              // missed, and a spurious wake-up does not end the wait early.
              if (!answered_.wait_for(lock, limit, [this] { return done_; }))
                  g_cancellable_cancel(cancellable_);
          }) {}
    ~CancelAfter() {
        // Joins the thread first: it may still cancel the object released next, and destroying a
        // joinable std::thread ends the process.
        finish();
        g_object_unref(cancellable_);
    }
    CancelAfter(const CancelAfter&) = delete;
    CancelAfter& operator=(const CancelAfter&) = delete;

    GCancellable* get() const { return cancellable_; }

    // Ends the watch once the call returned; true when the limit cancelled it.
    bool finish() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        answered_.notify_one();
        // The destructor calls finish() again after an explicit call; by then there is nothing
        // left to join.
        if (watchdog_.joinable())
            watchdog_.join();
        // Read after the join, when the watchdog can no longer change the answer.
        return g_cancellable_is_cancelled(cancellable_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable answered_;
    bool done_ = false;
    GCancellable* cancellable_;
    std::thread watchdog_; // last: it uses the members above
};

// Set once a lookup went unanswered: a bus that takes connections and never
// answers would cost every later lookup its whole wait again.
std::atomic<bool> service_unanswered{false};

} // namespace

SecretServiceLookup secret_service_lookup(const char* platform_key, const char* user) {
    SecretServiceLookup lookup;
    if (!session_bus_present())
        return lookup;
    if (service_unanswered) {
        lookup.error = "it did not answer within 5 s before, and is not asked again";
        return lookup;
    }
    CancelAfter cancellable(std::chrono::seconds(5));
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(quorvane_schema(), cancellable.get(), &error,
                                               "application", "quorvane", "platform", platform_key,
                                               "user", user, static_cast<const char*>(nullptr));
    const bool cancelled = cancellable.finish();
    // Nothing resets the flag: one time-out ends lookups for the rest of the process.
    if (cancelled)
        service_unanswered = true;
    if (error) {
        lookup.error = cancelled
                           ? std::string("no answer within 5 s")
                           : std::string(error->message ? error->message : "an unnamed error");
        g_error_free(error);
    }
    // Nothing found and no error leaves both fields empty, which tells a missing password from a
    // failed lookup.
    if (!found)
        return lookup;
    // Secret makes its own copy, so libsecret's buffer can go right after.
    lookup.secret = Secret{std::string_view(found)};
    secret_password_free(found); // overwrites it before freeing
    return lookup;
}

std::string secret_service_store(const char* platform_key, const char* user,
                                 const Secret& password) {
    if (!session_bus_present())
        return "no D-Bus session bus is running, so there is no Secret Service to keep the "
               "password";
    CancelAfter cancellable(std::chrono::seconds(60));
    GError* error = nullptr;
    const std::string label = std::string("Quorvane upload: ") + platform_key + " (" + user + ")";
    const gboolean stored = secret_password_store_sync(
        quorvane_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
        cancellable.get(), &error, "application", "quorvane", "platform", platform_key, "user",
        user, static_cast<const char*>(nullptr));
    const bool cancelled = cancellable.finish();
    std::string reason;
    // The result decides, not the cancellation: if the limit strikes just as the store succeeds,
    // the reason stays empty and the caller sees success.
    if (!stored) {
        reason = cancelled ? std::string("the Secret Service did not answer within a minute")
                 : error   ? std::string("the Secret Service refused it: ") + error->message
                           : std::string("the Secret Service refused it");
    }
    if (error)
        g_error_free(error);
    return reason;
}

} // namespace quorvane
