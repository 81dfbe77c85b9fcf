#pragma once

// Chat transfer between this desktop and the user's phone over the local network: the threads
// that can be sent, the preparation of a send or receive session, its status and its end. At
// most one session exists at a time; starting one ends the one before. Thread-safe.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/ipc/event_sink.h"
#include "features/chatpack/age.h"
#include "features/transfer/lan_server.h"
#include "features/transfer/lan_session.h"
#include "features/transfer/temp_folder.h"
#include "features/transfer/thread_list.h"

namespace pelmora::transfer {

inline constexpr std::size_t kMaxThreadsPerSession = 50;
inline constexpr std::size_t kMaxAccountIdLength = 128;

struct ChatTransferOptions {
  /// Holds the transfer registry.
  Path data_folder;
  /// Fails with the text that the user is shown.
  std::function<Result<Path>()> codex_home;
  /// The user's home folder as text, which the thread list abbreviates to "~".
  std::optional<std::string> home;
  /// Where each session's staging folder is made.
  Path temp_folder;
  ipc::EventSink& events;
  const Clock& clock;
  std::function<std::vector<std::string>()> lan_addresses = list_lan_ipv4_addresses;
  /// Measured once, on the first send.
  std::function<chatpack::ScryptCost()> scrypt_cost = chatpack::measure_scrypt_cost;
  /// For tests: runs in each export between writing a payload and checking its rollout again.
  std::function<void()> before_recheck;
};

class ChatTransfer {
 public:
  explicit ChatTransfer(ChatTransferOptions options);
  /// Calls `stop`.
  ~ChatTransfer();

  Result<std::vector<TransferThreadSummary>> list_threads() const;

  /// Seals each thread into a package, then opens a send session that offers them. Emits
  /// "codex-chat-transfer-prepare" {done, total} before the first package and after each.
  Result<LanTransferSession> start_send(const std::vector<std::string>& thread_ids,
                                        const std::string& account_id);
  /// Opens a receive session with an empty inbox. Emits "codex-chat-transfer-received" for each
  /// package that the phone uploads.
  Result<LanTransferSession> start_receive(const std::string& account_id);

  /// "expired" with zeros for any id but the active session's, compared as it is.
  LanTransferStatus status(std::string_view session_id) const;
  /// Ends the active session, or only the one of `session_id`; true when one was ended. Its
  /// staging folder goes with it.
  bool cancel(std::optional<std::string_view> session_id);

  /// The active session's state, shared with its server; null when there is none.
  std::shared_ptr<LanTransferState> active_session() const;

  /// Ends the active session and waits for every server, cutting off downloads still under way.
  void stop();

 private:
  struct ActiveSession {
    std::string session_id;
    std::shared_ptr<LanTransferState> state;
    std::uint64_t expires_at = 0;
    std::unique_ptr<LanServer> server;
    /// Last: the server goes before its files.
    TempFolder staging;
  };

  struct SessionRequest {
    std::string_view kind;
    std::string_view bind_step;
    std::vector<std::string> addresses;
    std::string account_id;
    SessionSecrets secrets;
    std::vector<LanPackageEntry> packages;
    bool receive = false;
    TempFolder staging;
  };

  Result<LanTransferSession> prepare_send(const std::vector<std::string>& thread_ids,
                                          const std::string& account_id);
  Result<LanTransferSession> prepare_receive(const std::string& account_id);
  Result<LanTransferSession> open_session(SessionRequest request);
  /// Lets the server finish in the background, and drops the session's files.
  void retire(ActiveSession session);
  int seal_log_n();

  const ChatTransferOptions options_;
  /// Held by a preparation from start to end; only ever tried.
  std::mutex prepare_mutex_;
  mutable std::mutex slot_mutex_;
  std::optional<ActiveSession> slot_;
  std::mutex retired_mutex_;
  /// Servers of ended sessions, until they have drained.
  std::vector<std::unique_ptr<LanServer>> retired_;
  std::once_flag cost_once_;
  int seal_log_n_ = 18;
};

}  // namespace pelmora::transfer
