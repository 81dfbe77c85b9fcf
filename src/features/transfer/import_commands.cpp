#include "features/transfer/import_commands.h"

#include <memory>
#include <mutex>

namespace pelmora::transfer {

void register_import_commands(ipc::Commands& commands, ChatImportContext context) {
  struct Measured {
    std::once_flag once;
    int max_log_n = 0;
  };
  auto measured = std::make_shared<Measured>();
  context.max_log_n = [measure = std::move(context.max_log_n), measured] {
    std::call_once(measured->once, [&] { measured->max_log_n = measure(); });
    return measured->max_log_n;
  };
  auto shared = std::make_shared<const ChatImportContext>(std::move(context));
  commands.async("preview_received_chatpack", {"uploadId"}, [shared](const std::string& upload_id) {
    return preview_received_package(*shared, upload_id);
  });
  // Beside the synchronous commands, not among them: an import waits on Codex for up to half a
  // minute a message, and the page polls the session's status meanwhile.
  commands.async("import_received_chatpack", {"uploadId", "workDir"},
                 [shared](const std::string& upload_id, const std::string& work_dir) {
                   return import_received_chatpack(*shared, upload_id, work_dir);
                 });
}

}  // namespace pelmora::transfer
