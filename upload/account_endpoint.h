#pragma once

// Where a platform's files go for an account: the account's own server, port,
// protocol and folder where it gives them, else the platforms' table's. The
// upload and the window's connection test take the same answer.

#include "upload/accounts.h"
#include "upload/transport.h"

namespace quorvane {

// ~/.ssh/known_hosts, from $HOME.
QString default_known_hosts();

// The endpoint of platform_key (a catalogue key) for account, which may be
// null: then no user, and the table's server alone.
Endpoint account_endpoint(const QString& platform_key, const Account* account);

// Whether the endpoint names a server files can go to (the protocol and a host).
bool has_server(const Endpoint& endpoint);

} // namespace quorvane
