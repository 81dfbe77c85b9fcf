/*
 * Wires the invoice download to the IPC command table, as an asynchronous command that passes its
 * stop token on.
 */
#include "features/invoices/commands.h"

#include <string>

#include "features/invoices/invoice_download.h"

namespace pelmora::invoices {

void register_commands(ipc::Commands& commands, const net::NetworkAccess& network) {
  // The handler captures network by reference, so network must outlive it.
  commands.async("download_invoice_pdf", {"url", "destination"},
                 [&network](std::string url, std::string destination, std::stop_token stop) {
                   return download_invoice_pdf(network, url, destination, stop);
                 });
}

}  // namespace pelmora::invoices
