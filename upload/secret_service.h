#pragma once

// The Secret Service lookup, kept apart: GLib's headers and Qt's keywords do
// not mix in one file.

#include "upload/secret.h"

#include <optional>
#include <string>

namespace quorvane {

struct SecretServiceLookup {
    std::optional<Secret> secret;
    // Why the lookup failed, in the service's or the bus's words (UTF-8);
    // empty when the service answered, found or not, or no bus is there.
    std::string error;
};

// The password stored with application=quorvane, platform=<key>, user=<user>.
// Nothing, at once, when no D-Bus session bus is there (no address in the
// environment, no $XDG_RUNTIME_DIR/bus); an error after a few seconds when
// the service does not answer.
SecretServiceLookup secret_service_lookup(const char* platform_key, const char* user);

} // namespace quorvane

namespace quorvane {

// Stores password under the same attributes in the default collection,
// replacing the one stored before. Returns why it could not (no session bus,
// no Secret Service, a refusal), or an empty text. Gives up after a minute:
// the service may ask its user to unlock the collection first.
std::string secret_service_store(const char* platform_key, const char* user,
                                 const Secret& password);

} // namespace quorvane
