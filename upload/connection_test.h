#pragma once

// "Test connection": a login and a listing of the remote folder, under the
// upload's own trust rules (the certificate or host key checked, refused with
// its fingerprint and what to do). Nothing is written on the server.

#include "upload/secret.h"
#include "upload/transport.h"

namespace quorvane {

struct ConnectionTestResult {
    bool ok = false;
    QString text; // what a person reads: what was found, or what went wrong and what to do
};

ConnectionTestResult test_connection(const Endpoint& endpoint, Secret password);

} // namespace quorvane
