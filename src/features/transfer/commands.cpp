/*
 * Binds the command names of the IPC layer to the methods of one ChatTransfer, which must outlive
 * the commands.
 */
#include "features/transfer/commands.h"

#include "core/base/text.h"

namespace pelmora::transfer {

void register_commands(ipc::Commands& commands, ChatTransfer& transfer) {
  commands.sync("list_codex_transfer_threads", transfer, &ChatTransfer::list_threads);
  commands.async("start_codex_chat_transfer", {"threadIds", "accountId"}, transfer,
                 &ChatTransfer::start_send);
  commands.async("start_codex_chat_receive", {"accountId"}, transfer, &ChatTransfer::start_receive);
  commands.sync("codex_chat_transfer_status", {"sessionId"}, transfer, &ChatTransfer::status);
  // Trims the id before the cancel; the status command passes it on as it came, and there a stray
  // space makes it unknown.
  commands.sync(
      "cancel_codex_chat_transfer", {"sessionId"},
      [&transfer](const std::string& session_id) { return transfer.cancel(trim(session_id)); });
}

}  // namespace pelmora::transfer
