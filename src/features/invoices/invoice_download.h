#pragma once

#include <cstddef>
#include <stop_token>
#include <string_view>

#include "core/base/result.h"
#include "core/net/network_access.h"

namespace pelmora::invoices {

/// The largest invoice that is saved: 20 MiB.
inline constexpr std::size_t kMaxInvoiceSize = 20u << 20;

/// Saves the PDF that the service issued at `url` (an https address) to `destination`, through the
/// user's proxy choice. Nothing is read past the size limit, and the destination is replaced in
/// one step, so that a failed download never leaves a broken file where a good one was. Each call
/// has a client of its own. The failures are sentences for the user.
Result<> download_invoice_pdf(const net::NetworkAccess& network, std::string_view url,
                              std::string_view destination, std::stop_token stop = {});

}  // namespace pelmora::invoices
