#include "upload/secret_service.h"

#include <libsecret/secret.h>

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

} // namespace

SecretServiceLookup secret_service_lookup(const char* platform_key, const char* user) {
    SecretServiceLookup lookup;
    if (!session_bus_present())
        return lookup;
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    // A service that does not answer (or a bus that has to start one) is given up on.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!answered.wait_for(lock, std::chrono::seconds(5), [&] { return done; }))
            g_cancellable_cancel(cancellable);
    });
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(quorvane_schema(), cancellable, &error,
                                               "application", "quorvane", "platform", platform_key,
                                               "user", user, static_cast<const char*>(nullptr));
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    answered.notify_one();
    watchdog.join();
    if (error) {
        lookup.error = g_cancellable_is_cancelled(cancellable)
                           ? std::string("no answer within 5 s")
                           : std::string(error->message ? error->message : "an unnamed error");
        g_error_free(error);
    }
    g_object_unref(cancellable);
    if (!found)
        return lookup;
    lookup.secret = Secret{std::string_view(found)};
    secret_password_free(found); // overwrites it before freeing
    return lookup;
}

} // namespace quorvane

namespace quorvane {

std::string secret_service_store(const char* platform_key, const char* user,
                                 const Secret& password) {
    if (!session_bus_present())
        return "no D-Bus session bus is running, so there is no Secret Service to keep the "
               "password";
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!answered.wait_for(lock, std::chrono::seconds(60), [&] { return done; }))
            g_cancellable_cancel(cancellable);
    });
    GError* error = nullptr;
    const std::string label = std::string("Quorvane upload: ") + platform_key + " (" + user + ")";
    const gboolean stored = secret_password_store_sync(
        quorvane_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), cancellable,
        &error, "application", "quorvane", "platform", platform_key, "user", user,
        static_cast<const char*>(nullptr));
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    answered.notify_one();
    watchdog.join();
    const bool cancelled = g_cancellable_is_cancelled(cancellable);
    g_object_unref(cancellable);
    std::string reason;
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
