#pragma once

// What goes to the ChatGPT backend on behalf of an account.

#include "core/net/headers.h"
#include "features/accounts/records.h"

namespace pelmora::accounts {

/// The session headers of a local tool's request that the backend is given too.
net::Headers forwarded_session_headers(const net::Headers& incoming);

/// Names the account and the client. Fails when the account cannot be sent as it is stored.
Result<net::Headers> build_backend_headers(const Account& account, const net::Headers& incoming,
                                           bool streaming);

}  // namespace pelmora::accounts
