/*
 * Runs the desktop's peer node: it opens an endpoint under a lasting identity, admits granted
 * phones, and carries values, files and uploads between their sessions and callers on other
 * threads. The endpoint and `live_` belong to the loop, so callers post work there and mostly wait
 * for it, while the node pointer, the session table and the uploads have a mutex each. An accepted
 * connection passes `admit` into `live_`, and leaves it through `session_closed`. Shutdown goes in
 * a fixed order: node, sessions, loop, file worker.
 */
#include "features/remote/p2p_service.h"

#include <fstream>
#include <future>

#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/crypto/digest.h"
#include "core/store/files.h"
#include "features/p2p/quic/endpoint.h"
#include "features/remote/link_events.h"
#include "features/remote/peer_session.h"

namespace pelmora::remote {

namespace asio = boost::asio;
using p2p::CoreError;
using p2p::CoreResult;

/// The running node. Its endpoint belongs to the loop and is destroyed there.
struct P2pNode {
  P2pNode(net::EventLoop& loop, p2p::NodeSecretKey key,
          std::unique_ptr<p2p::quic::Endpoint> endpoint, std::shared_ptr<p2p::SharedGrants> grants)
      : loop(loop), key(std::move(key)), endpoint(std::move(endpoint)), grants(std::move(grants)) {}
  // The last reference may be dropped on any thread, so the endpoint moves into a posted job and
  // dies on the loop. The loop must therefore outlive the node.
  ~P2pNode() {
    loop.post([endpoint = std::move(endpoint)]() mutable { endpoint.reset(); });
  }

  net::EventLoop& loop;
  /// The identity that the node answers with, and that its phones know.
  p2p::NodeSecretKey key;
  std::unique_ptr<p2p::quic::Endpoint> endpoint;
  // Read on the loop when a phone connects, and replaced or cleared from the threads that call the
  // commands.
  std::shared_ptr<p2p::SharedGrants> grants;
};

namespace {

// One day: 24 × 3,600 × 1,000 ms.
constexpr std::uint64_t kStagingMaxAgeMs = 86'400'000;

// Accepted picture types and the suffix that a claimed file gets. The match is exact, so
// "image/jpg" or "IMAGE/PNG" is refused.
const std::map<std::string_view, std::string_view> kImageExtensions{
    {"image/png", "png"}, {"image/jpeg", "jpg"},  {"image/webp", "webp"},
    {"image/gif", "gif"}, {"image/heic", "heic"}, {"image/heif", "heif"}};

// Runs `job` on the loop and waits for its answer. Never called from the loop itself.
template <class Job>
auto on_loop(net::EventLoop& loop, Job job) -> decltype(job()) {
  using T = decltype(job());
  // The promise and `job` stay on this stack frame and are captured by reference, which holds
  // because the caller blocks until the answer is there. On the loop itself the wait would never
  // end, as the job would be queued behind its own caller.
  std::promise<T> answer;
  auto future = answer.get_future();
  loop.post([&] {
    if constexpr (std::is_void_v<T>) {
      job();
      answer.set_value();
    } else {
      answer.set_value(job());
    }
  });
  return future.get();
}

// A clock set before 1970 gives a negative count, which would turn into a huge unsigned time; it
// is taken as 0.
std::uint64_t unix_ms(const Clock& clock) {
  const std::int64_t now = unix_millis(clock.now());
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// A missing file gets a fresh key, a readable one must parse as hex, and anything else is an
// error. An existing file is never replaced here, whatever is wrong with it.
CoreResult<p2p::NodeSecretKey> load_or_create_identity(const Path& path) {
  const auto unreadable = [&](std::string cause) {
    return std::unexpected(CoreError::caused(
        "身份文件存在但无法读取，拒绝生成新身份（重新生成会让已配对的设备全部失联）：" +
            to_utf8(path),
        std::move(cause)));
  };
  // Only a regular file is opened: a pipe in its place would hold the start until a writer came.
  auto text = read_regular_file_if_present(path);
  // Two levels: an error means that the file could not be read, an empty optional means that there
  // is none.
  if (!text) return unreadable(text.error().message);
  // The file is read as text: bytes that are not UTF-8 make it unreadable, not a key of the wrong
  // form.
  if (*text && !is_valid_utf8(**text)) return unreadable("stream did not contain valid UTF-8");
  if (!*text) {
    p2p::NodeSecretKey key = p2p::NodeSecretKey::generate();
    // Saved before it is handed out: a node running on an unsaved key would come back with another
    // identity at the next start.
    TRY(p2p::save_identity_key(path, key));
    return key;
  }
  auto key = p2p::NodeSecretKey::from_hex(**text);
  if (!key) {
    return std::unexpected(
        CoreError::caused("身份文件内容非法：" + to_utf8(path), std::move(key).error()));
  }
  return std::move(*key);
}

// Resolves on a private context, so a slow name server blocks the caller of `start` and not the
// loop. Entries without a colon or without an answer are skipped, and the result may be empty.
std::vector<asio::ip::udp::endpoint> resolve_stun(const std::vector<std::string>& servers) {
  std::vector<asio::ip::udp::endpoint> found;
  asio::io_context context;
  asio::ip::udp::resolver resolver(context);
  for (const std::string& server : servers) {
    // The last colon starts the port, since an IPv6 host has colons of its own: "[::1]:3478" gives
    // the host "[::1]", whose brackets are then trimmed, and the port "3478".
    const std::size_t colon = server.rfind(':');
    if (colon == std::string::npos) continue;
    boost::system::error_code error;
    const auto results =
        resolver.resolve(trim(server.substr(0, colon), "[]"), server.substr(colon + 1), error);
    if (error) continue;
    // A server of each family, so that the probe tells UDP over IPv4 and over IPv6 apart.
    for (const bool v4 : {true, false}) {
      for (const auto& result : results) {
        if (result.endpoint().address().is_v4() == v4) {
          found.push_back(result.endpoint());
          break;
        }
      }
    }
  }
  return found;
}

// Staged files older than a day go; folders and links are left alone, and every error is
// passed over.
void prune_upload_staging_dir(const Path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : entries) {
    std::error_code step;
    // `is_regular_file` follows links, so a link to a file passes it and needs the second test.
    if (!entry.is_regular_file(step) || entry.is_symlink(step)) continue;
    const auto written = entry.last_write_time(step);
    if (step) continue;
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - written);
    // The comparison is signed: a write time ahead of the clock gives a negative age, and the file
    // stays. Unsigned, that age would look enormous and the file would go.
    if (age.count() > static_cast<std::int64_t>(kStagingMaxAgeMs)) remove(entry.path(), step);
  }
}

}  // namespace

// No dot, slash or line break passes, so an id can serve as a file name and as a one-line header:
// "a_1-B" is accepted, "a.png" and "" are not.
bool is_valid_stream_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::ranges::all_of(id, [](char c) -> bool {
    return is_ascii_alphanumeric(c) || c == '-' || c == '_';
  });
}

P2pService::P2pService(P2pOptions options, const Clock& clock, ipc::EventSink& events)
    : options_(std::move(options)), clock_(clock), events_(events) {}

P2pService::~P2pService() {
  shutdown();
}

// Hands out a reference of its own, so the caller's node stays alive even when `stop` takes it out
// of the service meanwhile.
std::shared_ptr<P2pNode> P2pService::current_node() const {
  std::lock_guard lock(state_mutex_);
  return node_;
}

// Holds the lifecycle lock throughout, so a second start or a stop waits for this one to finish.
// With a node already running it opens nothing and answers with that node's current addresses.
Result<P2pStartResult> P2pService::start() {
  std::lock_guard serial(lifecycle_mutex_);
  // The folder is made, when missing, by the identity's save, so a folder that cannot be made is
  // an identity that cannot be saved.
  const Path& folder = options_.data_folder;
  const Path identity = folder / "p2p-identity.key";
  // A file that went while the node runs is written again with the node's own identity: a new
  // one would take over at the next start, and every paired phone would lose this desktop.
  if (const auto running = current_node()) {
    // Only a file known to be missing is written back. One that cannot be read is left alone, and
    // the load below then fails the call although the node runs on.
    if (const auto text = read_regular_file_if_present(identity); text && !*text) {
      if (auto saved = p2p::save_identity_key(identity, running->key); !saved) {
        log_line("p2p: 写回本机身份失败: " + saved.error().full_text());
      }
    }
  }
  auto key = load_or_create_identity(identity);
  if (!key) {
    log_line("p2p: 读取本机身份失败: " + key.error().full_text());
    return fail("无法读取本机直连身份，请重启应用后再试");
  }
  const auto answer_of = [this](P2pNode& node) {
    return on_loop(loop_, [&] {
      return P2pStartResult{
          node.endpoint->id().text(),
          p2p::peer_endpoint_addr(node.endpoint->id(), node.endpoint->current_addresses())};
    });
  };
  if (auto running = current_node()) return answer_of(*running);

  const Path grants_file = folder / "p2p-grants.json";
  // A grants file that does not load does not stop the start: an `Authorizer` made on the same
  // path takes its place, and `sync_grants` can fill it.
  auto loaded = p2p::Authorizer::load(grants_file);
  auto grants = std::make_shared<p2p::SharedGrants>(loaded ? std::move(*loaded)
                                                           : p2p::Authorizer(grants_file));

  p2p::quic::EndpointConfig config{.key = *key,
                                   .alpn = std::string(kAlpn),
                                   .relays = options_.relays,
                                   .stun = resolve_stun(options_.stun)};
  boost::system::error_code address_error;
  config.bind = {asio::ip::make_address(options_.bind_address, address_error), 0};
  auto endpoint =
      on_loop(loop_, [&] { return p2p::quic::Endpoint::open(loop_.context(), config); });
  // Only the wildcard "::" is tried again over IPv4. A specific address that cannot be bound fails
  // the start, so the node never listens on interfaces that the options did not name.
  if (!endpoint && config.bind.address() == asio::ip::address_v6::any()) {
    config.bind = {asio::ip::address_v4::any(), 0};
    endpoint = on_loop(loop_, [&] { return p2p::quic::Endpoint::open(loop_.context(), config); });
  }
  if (!endpoint) {
    const CoreError error = CoreError::caused("绑定直连 endpoint 失败", endpoint.error());
    log_line("p2p: 启动 endpoint 失败: " + error.full_text());
    return fail("无法启动直连，请检查本机网络后再试");
  }
  auto node = std::make_shared<P2pNode>(loop_, *key, std::move(*endpoint), grants);
  const P2pStartResult result = answer_of(*node);
  {
    std::lock_guard lock(state_mutex_);
    // Set before the handlers below are installed, because `admit` closes a connection whose node
    // is not the current one.
    node_ = node;
    // A new node counts as never synced, even with grants loaded from disk: `status` reports them
    // as not usable, and `enforce_grant_freshness` would clear them until the first `sync_grants`.
    last_grants_sync_ms_.reset();
  }
  if (auto staging = prepare_upload_staging_dir()) prune_upload_staging_dir(*staging);

  // Each connection is checked once its handshake is done, so one that stalls holds up none.
  on_loop(loop_, [&] {
    // The handlers hold the node weakly. The node owns the endpoint that keeps them, so a strong
    // reference would be a cycle and neither would ever be freed.
    node->endpoint->on_accepted(
        [this, weak = std::weak_ptr(node)](std::shared_ptr<p2p::quic::Connection> connection) {
          if (auto alive = weak.lock()) admit(alive, connection);
        });
    node->endpoint->on_failed([this, weak = std::weak_ptr(node)](const p2p::quic::CloseInfo& info) {
      // A node that was stopped or replaced reports no more failures to the UI. No peer is named,
      // as the handshake did not finish.
      if (auto alive = weak.lock(); alive && current_node() == alive) {
        emit_link_failed(std::nullopt, p2p::ConnectFailure::Handshake);
        events_.emit(kPeerEvent, PeerEvent{false, std::nullopt, info.reason});
      }
    });
  });
  return result;
}

void P2pService::admit(const std::shared_ptr<P2pNode>& node,
                       const std::shared_ptr<p2p::quic::Connection>& connection) {
  // `stop` may have taken the node away after the handshake; such a connection is closed without
  // an event.
  if (current_node() != node) return connection->close(0, "");
  const std::string peer = connection->remote_id().text();
  const p2p::GrantCheck check = node->grants->check(connection->remote_id());
  if (check != p2p::GrantCheck::Authorized) {
    // The same reason goes to the phone with the close and to the UI with the event.
    const std::string reason = check == p2p::GrantCheck::NoGrants ? "no_grants" : "not_authorized";
    connection->close(4403, reason);
    emit_link_failed(peer, p2p::ConnectFailure::Rejected);
    events_.emit(kPeerEvent, PeerEvent{false, peer, reason});
    return;
  }
  events_.emit(kPeerEvent, PeerEvent{true, peer, std::nullopt});
  auto session = std::make_shared<Session>(*this, connection);
  // Entered before `begin`, so that `close_ungranted` finds the session while its hello is still
  // awaited, and so that an early end has an entry to erase.
  live_.insert(session);
  session->begin();
}

// Puts the answer together in steps, each under its own lock, so the count and the list may differ
// when a session opens or closes in between.
P2pStatus P2pService::status() {
  std::shared_ptr<P2pNode> node;
  std::optional<std::uint64_t> synced;
  {
    std::lock_guard lock(state_mutex_);
    node = node_;
    synced = last_grants_sync_ms_;
  }
  P2pStatus status;
  if (synced) {
    const std::uint64_t now = unix_ms(clock_);
    // A clock that was set back gives age 0 instead of wrapping round.
    const std::uint64_t age = now > *synced ? now - *synced : 0;
    status.grants_usable = age <= kGrantTtlMs;
    // At exactly the limit the grants are still usable but no remaining time is given. An age of
    // 86,399,000 ms leaves 1,000.
    if (age < kGrantTtlMs) status.grants_stale_in_ms = kGrantTtlMs - age;
  }
  status.connected_count = session_count();
  if (!node) return status;

  status.running = true;
  status.authorized_count = node->grants->count();
  // Copied out so that the lock is free before the wait below. Sessions take the same lock on the
  // loop, and holding it here while waiting for the loop would deadlock.
  std::vector<std::pair<SessionEntry, std::string>> entries;
  {
    std::lock_guard lock(sessions_mutex_);
    for (const auto& [peer, entry] : sessions_) entries.emplace_back(entry, peer);
  }
  on_loop(loop_, [&] {
    status.endpoint_id = node->endpoint->id().text();
    status.profile = p2p::network_profile(node->endpoint->net_report());
    status.addr =
        p2p::peer_endpoint_addr(node->endpoint->id(), node->endpoint->current_addresses());
    for (const auto& [entry, peer] : entries) {
      P2pSessionInfo info;
      // Fills the inherited statistics in one assignment; the session's own fields follow.
      static_cast<p2p::ConnectionPathStats&>(info) = entry.session->path_stats();
      info.peer = peer;
      info.label = entry.label;
      info.app_version = entry.app_version;
      info.protocol = entry.protocol;
      info.connected_at_ms = entry.connected_at_ms;
      status.sessions.push_back(std::move(info));
    }
  });
  // Oldest first, with the peer id deciding between equal times, so the list keeps its order from
  // call to call.
  std::ranges::sort(status.sessions, [](const P2pSessionInfo& a, const P2pSessionInfo& b) {
    return std::tie(a.connected_at_ms, a.peer) < std::tie(b.connected_at_ms, b.peer);
  });
  return status;
}

void P2pService::stop() {
  std::lock_guard serial(lifecycle_mutex_);
  std::shared_ptr<P2pNode> node;
  {
    std::lock_guard lock(state_mutex_);
    last_grants_sync_ms_.reset();
    // The node is taken out before its endpoint closes, so a connection that completes meanwhile
    // fails the check in `admit`.
    node = std::exchange(node_, nullptr);
  }
  if (!node) return;
  on_loop(loop_, [&] { node->endpoint->close(); });
}

Result<std::uint64_t> P2pService::sync_grants(const std::vector<AuthorizedPhoneInput>& phones) {
  const auto node = current_node();
  if (!node) return fail("P2P 尚未启动");
  const std::uint64_t now = unix_ms(clock_);
  std::vector<p2p::PeerGrant> grants;
  for (const AuthorizedPhoneInput& phone : phones) {
    auto id = p2p::EndpointId::parse(phone.endpoint_id);
    // An id that does not parse is left out without an error: three phones with one bad id answer
    // 2.
    if (!id) continue;
    grants.push_back({id->text(), phone.label.value_or("手机"), now});
  }
  if (auto saved = node->grants->replace(grants); !saved) {
    log_line("p2p: 写入授权表失败: " + saved.error().full_text());
    return fail("无法保存授权名单");
  }
  // Runs after the replacement, since the check it posts reads the new table.
  close_ungranted(node);
  std::lock_guard lock(state_mutex_);
  last_grants_sync_ms_ = now;
  return grants.size();
}

// False means that the last sync is recent enough. True also comes back when there was no sync at
// all, or no node to clear.
Result<bool> P2pService::enforce_grant_freshness() {
  std::shared_ptr<P2pNode> node;
  std::optional<std::uint64_t> synced;
  {
    std::lock_guard lock(state_mutex_);
    node = node_;
    synced = last_grants_sync_ms_;
  }
  if (synced) {
    const std::uint64_t now = unix_ms(clock_);
    if ((now > *synced ? now - *synced : 0) <= kGrantTtlMs) return false;
  }
  if (node) {
    // The table is empty in memory even when its save fails, so the sessions go either way.
    auto cleared = node->grants->clear();
    close_ungranted(node);
    // Returning here keeps the old sync time, so the next call finds the grants stale again and
    // retries the save.
    if (!cleared) {
      log_line("p2p: 清空授权表失败: " + cleared.error().full_text());
      return fail("无法清空授权名单");
    }
  }
  std::lock_guard lock(state_mutex_);
  last_grants_sync_ms_.reset();
  return true;
}

// A phone that is no longer granted loses its connection, as it would its next dial: a session
// in the table, and one admitted whose hello has not come yet.
void P2pService::close_ungranted(const std::shared_ptr<P2pNode>& node) {
  loop_.post([this, node] {
    // Refusing may end a session during this walk. `session_closed` only posts its erase, so the
    // set does not change under the iteration.
    for (const auto& session : live_) {
      auto id = p2p::EndpointId::parse(session->peer());
      if (!id || node->grants->check(*id) != p2p::GrantCheck::Authorized) {
        session->refuse("not_authorized");
      }
    }
  });
}

Result<> P2pService::send_tessary(const std::string& peer, const p2p::TessaryEnvelope& msg) {
  if (!p2p::tessary_envelope_validate(msg)) return fail("Tessary 消息 envelope 非法");
  return send_to_session(peer, p2p::write_tessary_envelope_value(msg));
}

Result<> P2pService::send_to_session(const std::string& peer, json::Value value) {
  std::lock_guard lock(sessions_mutex_);
  auto found = sessions_.find(peer);
  // Success means queued, not delivered. An outbox that refuses the value is reported just like a
  // missing session.
  if (found == sessions_.end() || !found->second.session->outbox()->push(std::move(value))) {
    return fail("该设备的直连会话已断开");
  }
  return {};
}

// The caller shares ownership, so the object remains valid after the phone has left the table,
// though its connection may be gone.
Result<std::shared_ptr<Session>> P2pService::session_of(const std::string& peer) const {
  std::lock_guard lock(sessions_mutex_);
  auto found = sessions_.find(peer);
  if (found == sessions_.end()) return fail("该设备的直连会话已断开");
  return found->second.session;
}

// Blocks the calling thread until the session reports an outcome, so it must not run on the loop,
// which has to do the sending.
CoreResult<> P2pService::send_file(const std::shared_ptr<Session>& session,
                                   std::string_view request_id, std::string bytes,
                                   std::stop_token stop) {
  // The id becomes the stream's header, which a line break would cut in two.
  if (request_id.empty() || request_id.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected(CoreError::plain("文件请求标识非法"));
  }
  // Shared with the callback, because `get` may return while `set_value` is still finishing on the
  // loop. The session has to report exactly once: a second report would throw, and none would
  // leave the caller waiting.
  auto outcome = std::make_shared<std::promise<CoreResult<>>>();
  auto sent = outcome->get_future();
  auto cancelled = std::make_shared<std::atomic_bool>(false);
  loop_.post([session, cancelled, outcome, id = std::string(request_id),
              bytes = std::move(bytes)]() mutable {
    session->send_file(
        std::move(id), std::move(bytes),
        [outcome](CoreResult<> result) { outcome->set_value(std::move(result)); }, cancelled);
  });
  // A quit or a cancelled call does not wait for a phone that has stopped taking the bytes.
  const std::stop_callback give_up(stop, [this, session, cancelled] {
    // The flag is visible at once, and the posted call reaches a send already under way, with the
    // flag's pointer telling it which one. This callback is registered after the send was posted,
    // so the cancel queues behind it even when the stop had been requested beforehand.
    cancelled->store(true);
    loop_.post([session, cancelled] { session->cancel_file(cancelled); });
  });
  return sent.get();
}

Result<> P2pService::send_file(const std::string& peer, std::string_view request_id,
                               std::string bytes, std::stop_token stop) {
  const auto session = TRY(session_of(peer));
  auto result = send_file(session, request_id, std::move(bytes), std::move(stop));
  if (!result) return fail(result.error().full_text());
  return {};
}

// The claim and the picture may come in either order: `store_upload` records the picture, and this
// call waits for that record, then checks it against what the claim says.
Result<UploadTaken> P2pService::take_upload(const std::string& upload_id, const std::string& mime,
                                            std::uint64_t size, const std::string& digest,
                                            std::stop_token stop) {
  if (!is_valid_stream_id(upload_id)) return fail("上传标识非法");
  if (size == 0 || size > kUploadLimit) return fail("图片大小超出允许范围");
  const auto extension = kImageExtensions.find(mime);
  if (extension == kImageExtensions.end()) return fail("不支持的图片格式");

  std::unique_lock lock(uploads_mutex_);
  // False covers both a timeout and a stop request, so both give the same message. A picture that
  // is already recorded is taken without waiting.
  const bool arrived = upload_arrived_.wait_for(lock, stop, options_.upload_wait,
                                                [&] { return uploads_.contains(upload_id); });
  if (!arrived) return fail("等待手机传来的图片超时");
  // Taking the record out makes a claim single-use: a second claim of the same id waits for the
  // phone to send the picture again.
  ReceivedUpload upload = std::move(uploads_.extract(upload_id).mapped());
  // Released before the file work, so that the file worker and other claims are not held up by the
  // disk.
  lock.unlock();

  std::error_code error;
  // Compared with the size and hash computed from the received bytes. On a mismatch the file goes
  // too, as its record is already gone and nobody could claim it.
  if (upload.size != size || upload.digest != digest) {
    remove(upload.path, error);
    log_line("p2p: 上行图片校验失败 upload_id=" + upload_id);
    return fail("图片校验失败，请重新发送");
  }
  Path target = upload.path;
  // Appends to the name without a separator: "ab1" sent as image/jpeg becomes "ab1.jpg" in the
  // same folder.
  target += "." + std::string(extension->second);
  rename(upload.path, target, error);
  if (error) {
    log_line("p2p: 上行图片重命名失败: " + error.message());
    return fail("无法保存手机传来的图片");
  }
  return UploadTaken{utf8_lossy(to_utf8(target)), upload.size};
}

// Called on the loop, but does its disk work and hashing on the file worker. The bytes go to a
// part file, which is renamed and only then recorded, so a claim never sees a half-written
// picture.
void P2pService::store_upload(std::string id, Path folder, std::string body) {
  files_.post(
      [this, id = std::move(id), folder = std::move(folder), body = std::move(body)]() mutable {
        const Path staged = folder / id;
        // For the id "ab1" this is ".ab1.part". A valid id has no dot, so the name cannot clash
        // with another picture's staged file.
        Path part = folder / ("." + id);
        part += ".part";
        std::error_code error;
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        out.close();
        // Tested after the close, which flushes the last bytes: a full disk may show only then.
        if (!out) {
          remove(part, error);
          return log_line("p2p: 上行图片落盘失败，已丢弃 " + id);
        }
        rename(part, staged, error);
        if (error) {
          remove(part, error);
          return log_line("p2p: 上行图片落盘失败，已丢弃 " + id);
        }
        ReceivedUpload upload{staged, "sha256:" + crypto::sha256_hex(body), body.size()};
        {
          std::lock_guard lock(uploads_mutex_);
          // A picture sent again under its id replaces the record, just as the rename replaced its
          // file.
          uploads_.insert_or_assign(std::move(id), std::move(upload));
        }
        // Wakes every waiter, since each may wait for a different id and waking just one could
        // pick the wrong claim.
        upload_arrived_.notify_all();
      });
}

std::size_t P2pService::session_count() const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.size();
}

// Both tests are needed: after a grant is withdrawn, the session stays in the table until its
// posted refusal has run.
bool P2pService::admits(const std::string& peer) const {
  const auto node = current_node();
  const auto id = p2p::EndpointId::parse(peer);
  if (!node || !id || node->grants->check(*id) != p2p::GrantCheck::Authorized) return false;
  std::lock_guard lock(sessions_mutex_);
  return sessions_.contains(peer);
}

// Empty when the folder cannot be made; `start` then goes on without pruning.
std::optional<Path> P2pService::prepare_upload_staging_dir() {
  const Path folder = options_.data_folder / "tessary-uploads";
  if (auto made = create_folders(folder); !made) {
    log_line("p2p: 创建上传暂存目录失败: " + made.error().message);
    return std::nullopt;
  }
  return folder;
}

// Reads the endpoint directly, so it is called on the loop. Without a node the profile is made
// from an absent report.
p2p::NetworkProfile P2pService::current_profile() {
  auto node = current_node();
  return p2p::network_profile(node ? node->endpoint->net_report() : std::nullopt);
}

void P2pService::emit_session_event(const std::string& peer, std::string kind,
                                    std::optional<std::string> detail) {
  events_.emit(kSessionEvent, SessionEvent{peer, std::move(kind), std::move(detail)});
}

void P2pService::emit_link_failed(std::optional<std::string> peer, p2p::ConnectFailure failure) {
  events_.emit(kLinkEvent, link_failed_event(std::move(peer), failure, current_profile()));
}

void P2pService::emit_connections_changed() {
  events_.emit(kConnectionsEvent, ConnectionsEvent{session_count()});
}

// A phone that dials again replaces its earlier entry. The earlier session stays in `live_` until
// its own connection closes.
bool P2pService::insert_session(const std::string& peer, SessionEntry entry) {
  std::lock_guard lock(sessions_mutex_);
  sessions_.insert_or_assign(peer, std::move(entry));
  return true;
}

bool P2pService::remove_session(const std::string& peer, const Session& session) {
  std::lock_guard lock(sessions_mutex_);
  auto found = sessions_.find(peer);
  // The entry must still be this very session. When session B has replaced A, the late end of A
  // answers false and B keeps its place.
  if (found == sessions_.end() || found->second.session.get() != &session) return false;
  sessions_.erase(found);
  return true;
}

void P2pService::session_closed(const std::shared_ptr<Session>& session) {
  // Later: the session is still inside its own callback.
  loop_.post([this, session] { live_.erase(session); });
}

void P2pService::shutdown() {
  {
    // The lock covers only the flag and is released before `stop`, which takes the same
    // non-recursive mutex. The destructor's call after an explicit shutdown returns here.
    std::lock_guard serial(lifecycle_mutex_);
    if (shut_down_) return;
    shut_down_ = true;
  }
  stop();
  // After the endpoint's own disposal, which `stop` queued.
  on_loop(loop_, [&] { live_.clear(); });
  {
    // Drops the table's references while the loop still runs, so that work posted by a session's
    // end has somewhere to go.
    std::lock_guard lock(sessions_mutex_);
    sessions_.clear();
  }
  // The loop stops first, so no session can queue another upload; the wait then lets the queued
  // ones finish while the members they use still exist.
  loop_.stop();
  files_.wait_until_idle();
}

}  // namespace pelmora::remote
