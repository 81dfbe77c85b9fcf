/*
 * Runs the desktop end of a chat transfer over the local network. Sending and receiving each have
 * a preparation that checks its input, takes the prepare lock, ends the active session and makes a
 * staging folder. Both then meet in open_session, which binds a port, starts a server and puts the
 * session in the slot. A session that leaves the slot goes to retire, which stops its server and
 * keeps it on a list until it has ended. The slot and the list have a mutex each, and no function
 * here holds both at once.
 */
#include "features/transfer/chat_transfer.h"

#include <limits>
#include <unordered_set>

#include <fmt/core.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/json/json.h"
#include "core/platform/files.h"
#include "features/transfer/export.h"
#include "features/transfer/step_error.h"

namespace pelmora::transfer {
namespace {

constexpr std::string_view kCannotStartLan = "暂时无法启动局域网传输,请稍后重试。";
constexpr std::string_view kBusy = "已有聊天记录正在准备,请稍候。";
constexpr std::string_view kNoLan = "未检测到可用的局域网连接,请确认电脑已连接 Wi-Fi 或有线网络。";
constexpr std::string_view kCannotPrepareSend = "暂时无法准备聊天传输。";
constexpr std::string_view kCannotPrepareReceive = "暂时无法准备聊天接收。";

struct PrepareProgress {
  std::size_t done = 0;
  std::size_t total = 0;

  // The two counts must stay declared above this, since a static member's initializer sees only
  // the members that precede it.
  static constexpr auto json =
      json::record("PrepareProgress", json::field("done", &PrepareProgress::done),
                   json::field("total", &PrepareProgress::total));
};

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. For "é",
// bytes C3 A9, C3 is counted and A9 is not, which gives 1. The text is not checked for valid
// UTF-8.
std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Adds without wrapping round. The subtraction cannot underflow, and a sum that would pass the
// maximum returns the maximum, so an expiry time never wraps to a moment in the past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

ChatTransfer::ChatTransfer(ChatTransferOptions options) : options_(std::move(options)) {}

ChatTransfer::~ChatTransfer() {
  stop();
}

int ChatTransfer::seal_log_n() {
  // If the measurement throws, the flag stays unset and the next send measures again. Concurrent
  // callers wait here for the one that measures.
  std::call_once(cost_once_, [this] { seal_log_n_ = options_.scrypt_cost().seal_log_n; });
  return seal_log_n_;
}

Result<std::vector<TransferThreadSummary>> ChatTransfer::list_threads() const {
  const Path codex_home = TRY(options_.codex_home());
  return list_transfer_threads(codex_home, options_.home);
}

Result<LanTransferSession> ChatTransfer::start_send(const std::vector<std::string>& thread_ids,
                                                    const std::string& account_id) {
  // Turns an exception from any step into a failed Result. Failures that the preparation returns
  // itself pass through unchanged.
  try {
    return prepare_send(thread_ids, account_id);
  } catch (const std::exception& error) {
    return transfer_step_error("lan_prepare_task", error.what(), kCannotPrepareSend);
  }
}

Result<LanTransferSession> ChatTransfer::start_receive(const std::string& account_id) {
  try {
    return prepare_receive(account_id);
  } catch (const std::exception& error) {
    return transfer_step_error("lan_receive_task", error.what(), kCannotPrepareReceive);
  }
}

Result<LanTransferSession> ChatTransfer::prepare_send(const std::vector<std::string>& thread_ids,
                                                      const std::string& account_id) {
  if (thread_ids.empty() || thread_ids.size() > kMaxThreadsPerSession) {
    return fail("请选择 1 至 50 条聊天记录。");
  }
  if (account_id.size() > kMaxAccountIdLength || trim(account_id).empty()) {
    return fail("请先登录后再迁移聊天记录。");
  }
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const std::string& id : thread_ids) {
    const std::string trimmed(trim(id));
    // Compared after trimming, so "a" and " a " count as duplicates. One blank or repeated id
    // refuses the whole request, before the active session is touched.
    if (trimmed.empty() || !seen.insert(trimmed).second) {
      return fail("所选聊天记录无效,请刷新后重新选择。");
    }
    ids.push_back(trimmed);
  }
  // A second start, send or receive, is refused at once instead of queueing. The lock lasts until
  // this function returns, so it also covers open_session.
  const std::unique_lock preparing(prepare_mutex_, std::try_to_lock);
  if (!preparing) return fail(std::string(kBusy));
  // Must follow the lock, or a refused start would end the session of the one under way. From here
  // on a failure leaves no active session, as the old one is already gone.
  cancel(std::nullopt);
  std::vector<std::string> addresses = options_.lan_addresses();
  if (addresses.empty()) return fail(std::string(kNoLan));

  auto staging = TempFolder::create(options_.temp_folder, kSendingPrefix);
  if (!staging)
    return transfer_step_error("lan_staging", staging.error().message, kCannotPrepareSend);
  // Made before the exports because one password serves the whole session: it seals each package
  // here and later goes into the QR payload.
  SessionSecrets secrets = SessionSecrets::make();
  std::vector<LanPackageEntry> packages;
  packages.reserve(ids.size());
  options_.events.emit("codex-chat-transfer-prepare", PrepareProgress{0, ids.size()});

  std::uint64_t total = 0;
  const int log_n = seal_log_n();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Path codex_home = TRY(options_.codex_home());
    const ExportSettings settings{.data_folder = options_.data_folder,
                                  .codex_home = codex_home,
                                  .staging = staging->path(),
                                  .work_parent = options_.temp_folder,
                                  .password = secrets.password,
                                  .seal_log_n = log_n,
                                  .clock = options_.clock,
                                  .before_recheck = options_.before_recheck};
    LanPackageEntry package =
        TRY(export_thread_package(settings, lan_package_id(i + 1), ids[i], account_id));
    // Compares with the room left instead of adding first, which could overflow. With a limit of
    // 100 and a total of 70, a package of 30 passes and one of 31 is refused. Returning here also
    // drops the staging folder with the packages written so far.
    if (package.bytes > kMaxSessionBytes - std::min(total, kMaxSessionBytes)) {
      return fail("所选聊天记录总大小超过 8 GB,请分批迁移。");
    }
    total += package.bytes;
    packages.push_back(std::move(package));
    options_.events.emit("codex-chat-transfer-prepare", PrepareProgress{i + 1, ids.size()});
  }

  LanTransferSession session = TRY(open_session({.kind = kSendKind,
                                                 .bind_step = "lan_bind",
                                                 .addresses = std::move(addresses),
                                                 .account_id = account_id,
                                                 .secrets = std::move(secrets),
                                                 .packages = std::move(packages),
                                                 .staging = std::move(*staging)}));
  // Filled in here because open_session does not set these two. The package list has been moved
  // away by now, so the count comes from the ids.
  session.conversation_count = ids.size();
  session.total_bytes = total;
  return session;
}

Result<LanTransferSession> ChatTransfer::prepare_receive(const std::string& account_id) {
  const std::string trimmed(trim(account_id));
  if (trimmed.empty() || scalar_count(trimmed) > kMaxAccountIdLength) {
    return fail("请先登录 Pelmora 后再接收聊天记录。");
  }
  const std::unique_lock preparing(prepare_mutex_, std::try_to_lock);
  if (!preparing) return fail(std::string(kBusy));
  cancel(std::nullopt);
  std::vector<std::string> addresses = options_.lan_addresses();
  if (addresses.empty()) return fail(std::string(kNoLan));

  auto staging = TempFolder::create(options_.temp_folder, kReceivingPrefix);
  if (!staging) {
    return transfer_step_error("lan_inbox_staging", staging.error().message, kCannotPrepareReceive);
  }
  // The folder must exist before the server starts, as uploads may arrive from then on. Its name
  // has to match the inbox path set in open_session.
  if (auto made = platform::create_folders(staging->path() / "inbox", platform::Access::OwnerOnly);
      !made) {
    return transfer_step_error("lan_inbox_dir", made.error().message, kCannotPrepareReceive);
  }
  return open_session({.kind = kReceiveKind,
                       .bind_step = "lan_inbox_bind",
                       .addresses = std::move(addresses),
                       .account_id = trimmed,
                       .secrets = SessionSecrets::make(),
                       .receive = true,
                       .staging = std::move(*staging)});
}

// Both callers hold the prepare lock and have emptied the slot. The state is filled in completely
// before the server receives it, because the two share it from then on.
Result<LanTransferSession> ChatTransfer::open_session(SessionRequest request) {
  auto listener = net::Listener::bind(net::kAllInterfaces, net::kAnyPort);
  if (!listener) {
    return transfer_step_error(request.bind_step, listener.error().message, kCannotStartLan);
  }
  auto state = std::make_shared<LanTransferState>();
  state->session_id = request.secrets.session_id;
  state->token = request.secrets.token;
  state->packages = std::move(request.packages);
  state->expires_at = saturating_add(epoch_ms_or_zero(options_.clock.now()), kSessionLifetimeMs);
  if (request.receive) {
    state->receive.emplace();
    state->receive->inbox = request.staging.path() / "inbox";
    state->receive->password = request.secrets.password;
    // Captures the event sink itself, not this object, so the sink must outlive every server that
    // can still call it.
    state->receive->notify = [&events = options_.events](const ReceivedUpload& upload) {
      events.emit("codex-chat-transfer-received", upload);
    };
  }
  TransferQrPayload qr{.account_id = request.account_id,
                       .expires_at = state->expires_at,
                       .kind = std::string(request.kind),
                       .password = request.secrets.password,
                       .session_id = state->session_id,
                       .token = state->token};
  // One endpoint for each local address, all with the port the system picked. The port has to be
  // read before the listener is moved into the server.
  for (const std::string& address : request.addresses) {
    qr.endpoints.push_back(fmt::format("http://{}:{}", address, listener->port()));
  }

  std::unique_ptr<LanServer> server;
  // Only a system error, such as a thread that cannot be started, is reported as this step. Other
  // exceptions travel on to the start function.
  try {
    server = std::make_unique<LanServer>(state, std::move(*listener), options_.clock);
  } catch (const std::system_error& error) {
    return transfer_step_error("lan_thread", error.what(), kCannotStartLan);
  }
  ActiveSession active{.session_id = state->session_id,
                       .state = state,
                       .expires_at = state->expires_at,
                       .server = std::move(server),
                       .staging = std::move(request.staging)};
  // Normally stays empty, since the caller has just cancelled and still holds the prepare lock. A
  // session found here is moved out under the lock and retired after it, so stopping a server
  // never blocks status calls.
  std::optional<ActiveSession> replaced;
  {
    const std::scoped_lock lock(slot_mutex_);
    if (slot_) replaced.emplace(std::move(*slot_));
    slot_.emplace(std::move(active));
  }
  if (replaced) retire(std::move(*replaced));
  return LanTransferSession{.session_id = state->session_id,
                            .qr_payload = json::to_text(qr),
                            .expires_at = state->expires_at};
}

// Takes the session by value, so its staging folder is dropped on return while the server lives on
// in the list. Servers that have already ended are cleared first, which keeps the list from
// growing with each session.
void ChatTransfer::retire(ActiveSession session) {
  session.server->stop();
  const std::scoped_lock lock(retired_mutex_);
  std::erase_if(retired_, [](const auto& server) { return server->ended(); });
  retired_.push_back(std::move(session.server));
}

LanTransferStatus ChatTransfer::status(std::string_view session_id) const {
  const std::scoped_lock lock(slot_mutex_);
  if (!slot_ || slot_->session_id != session_id) return {.status = "expired"};
  const LanTransferState& state = *slot_->state;
  LanTransferStatus status{.total = state.packages.size(), .expires_at = slot_->expires_at};
  {
    // Taken while the slot lock is held. Code that takes both must keep this order, or it can
    // deadlock.
    const std::scoped_lock completed(state.completed_mutex);
    status.completed = state.completed.size();
  }
  // The clock outranks the stored status: from the exact expiry moment even a completed session
  // reads "expired", though its counts are still reported.
  if (epoch_ms_or_zero(options_.clock.now()) >= state.expires_at) {
    status.status = "expired";
    return status;
  }
  switch (state.status.load()) {
    case LanSessionStatus::Waiting: status.status = "waiting"; break;
    case LanSessionStatus::Transferring: status.status = "transferring"; break;
    case LanSessionStatus::Completed: status.status = "completed"; break;
    default: status.status = "expired";
  }
  return status;
}

bool ChatTransfer::cancel(std::optional<std::string_view> session_id) {
  std::optional<ActiveSession> ended;
  {
    const std::scoped_lock lock(slot_mutex_);
    if (!slot_ || (session_id && slot_->session_id != *session_id)) return false;
    ended.emplace(std::move(*slot_));
    // Needed because moving out of an optional leaves it engaged. Without the reset a second
    // cancel would hand a null server to retire.
    slot_.reset();
  }
  retire(std::move(*ended));
  return true;
}

// Returns a shared copy, so the caller can go on using the state after the session has been
// cancelled.
std::shared_ptr<LanTransferState> ChatTransfer::active_session() const {
  const std::scoped_lock lock(slot_mutex_);
  return slot_ ? slot_->state : nullptr;
}

void ChatTransfer::stop() {
  // Comes first so that the active server joins the retired list and is waited for with the
  // others. The list is then emptied outside its lock, so that the wait does not hold up a
  // concurrent retire.
  cancel(std::nullopt);
  std::vector<std::unique_ptr<LanServer>> servers;
  {
    const std::scoped_lock lock(retired_mutex_);
    servers = std::move(retired_);
  }
  servers.clear();  // Each waits for its own end.
}

}  // namespace pelmora::transfer
