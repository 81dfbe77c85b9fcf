/*
 * Answers the HTTP requests of one transfer session and runs the server that carries them. A
 * request is matched to a route, then to its method, and passes `check` before a handler touches
 * the shared `LanTransferState`. Handlers are coroutines that hand file work to a worker pool, so
 * a slow disk does not hold up the thread that serves connections. The status is atomic, while the
 * confirmed ids and the upload list each have a mutex. A controller thread sleeps until the stop
 * or the expiry, drains the HTTP server and settles the final status.
 */
#include "features/transfer/lan_server.h"

#include <filesystem>

#include <fmt/core.h>

#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/crypto/digest.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "core/net/percent_encoding.h"
#include "core/platform/files.h"
#include "features/chatpack/hashes.h"

namespace pelmora::transfer {
namespace {

using net::ServerRequest;
using net::ServerResponse;

constexpr std::string_view kRefusal = "聊天迁移连接无效或已经过期。";
constexpr std::string_view kPrefix = "/v1/chat-transfer/";
// One full read of 256 KiB makes 64 such pieces.
constexpr std::size_t kDownloadPiece = 4096;
/// What a download reads from the disk at a time, handed out in pieces of `kDownloadPiece`.
constexpr std::size_t kDownloadRead = 256 * 1024;
// Inclusive: an id of 80 characters passes and one of 81 does not.
constexpr std::size_t kMaxUploadId = 80;
/// Downloads under way when the session ends may finish, within reason.
constexpr Duration kDrain = 30min;
/// At exit they may not.
constexpr Duration kShutdownDrain = 2s;
/// Far beyond any session, and within what the steady clock can add.
constexpr std::uint64_t kLongestWaitMs = std::uint64_t{365} * 24 * 3600 * 1000;

void log_step(std::string_view step, std::string_view cause) {
  log_line(fmt::format("codex chat transfer failed at {}: {}", step, cause));
}

// The text is the same for every status, so only the number tells a wrong token from an unknown
// package.
ServerResponse refuse(int status) {
  return ServerResponse::whole(status, "text/plain; charset=utf-8", std::string(kRefusal));
}

std::uint64_t now_ms(const Clock& clock) {
  return epoch_ms_or_zero(clock.now());
}

// The scheme word is part of the comparison, so "bearer" in lower case is refused like a wrong
// token.
bool authorized(const LanTransferState& state, const ServerRequest& request) {
  const auto header = request.headers.get("authorization");
  if (!header) return false;
  for (const char c : *header) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab and printable ASCII pass. A byte such as 0xC3 is refused before any comparison.
    if (byte != 0x09 && (byte < 0x20 || byte > 0x7E)) return false;
  }
  // The time taken does not show how many leading characters of a guess were right.
  return crypto::constant_time_equal(*header, "Bearer " + state.token);
}

/// The checks of every route: 401, then 410; `serving` adds the status check of the manifest and
/// the downloads.
std::optional<ServerResponse> check(const LanTransferState& state, const Clock& clock,
                                    const ServerRequest& request, bool serving) {
  // The token comes first: a caller without it gets 401 even after the expiry, and so learns
  // nothing of the session's state.
  if (!authorized(state, request)) return refuse(401);
  // The expiry itself is already too late: with `expires_at` 1000, a request at 999 passes and one
  // at 1000 gets 410.
  if (now_ms(clock) >= state.expires_at) return refuse(410);
  if (serving) {
    const LanSessionStatus status = state.status.load();
    if (status != LanSessionStatus::Waiting && status != LanSessionStatus::Transferring) {
      return refuse(410);
    }
  }
  return std::nullopt;
}

// The pointer leads into `state.packages`, so it holds only while that vector is left unchanged.
// Ids are compared byte for byte, case included.
const LanPackageEntry* find_package(const LanTransferState& state, std::string_view id) {
  for (const LanPackageEntry& package : state.packages) {
    if (package.id == id) return &package;
  }
  return nullptr;
}

// An accepted id becomes a file name in the inbox. Without dots and slashes it can neither leave
// that directory nor equal a ".upload-" name of an unfinished body.
bool is_upload_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxUploadId) return false;
  return std::ranges::all_of(
      id, [](char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

/// Key order: version, sessionId, expiresAt, packages.
ServerResponse serve_lan_manifest(const LanTransferState& state) {
  // Doubled braces stand for single ones in the format string. `json::to_text` supplies the quotes
  // and escapes of the session id.
  std::string text =
      fmt::format(R"({{"version":1,"sessionId":{},"expiresAt":{},"packages":{}}})",
                  json::to_text(state.session_id), state.expires_at, json::to_text(state.packages));
  return ServerResponse::whole(200, "application/json", std::move(text));
}

/// A package file, read ahead on the file workers and handed out in small pieces.
class PackageBody final : public net::BodyStream {
 public:
  // Owns the file but only refers to the pool, which must outlive the body.
  PackageBody(platform::File file, std::uint64_t length, WorkerPool& files)
      : file_(std::move(file)), length_(length), files_(files) {}

  Task<Result<std::string_view>> next() override {
    // True on the first call too, when both are 0. At the end of the file the read gives 0 bytes,
    // the buffer becomes empty, and the empty piece returned below tells the caller that the body
    // is over.
    if (offset_ == buffer_.size()) {
      buffer_.resize(kDownloadRead);
      const auto read = co_await net::offload(files_, [this] { return file_.read(buffer_); });
      if (!read) co_return std::unexpected(read.error());
      // Cut to what was read, or stale bytes after a short read would be sent as content.
      buffer_.resize(*read);
      offset_ = 0;
    }
    // A file of 10000 bytes goes out as 4096, 4096 and 1808 bytes, then an empty piece. Each view
    // points into `buffer_` and holds until the next call, which may refill it.
    const std::string_view piece = std::string_view(buffer_).substr(
        offset_, std::min(kDownloadPiece, buffer_.size() - offset_));
    offset_ += piece.size();
    co_return piece;
  }
  // The size recorded for the package, not one measured on the open file.
  std::optional<std::uint64_t> length() const override { return length_; }

 private:
  platform::File file_;
  const std::uint64_t length_;
  WorkerPool& files_;
  std::string buffer_;
  std::size_t offset_ = 0;
};

Task<ServerResponse> serve_lan_package(LanTransferState& state, WorkerPool& files,
                                       std::string_view id) {
  const LanPackageEntry* package = find_package(state, id);
  if (!package) co_return refuse(404);
  // Opened before the status changes, so a package whose file is missing leaves the session
  // waiting.
  auto file = co_await net::offload(files, [&] { return platform::File::open(package->path); });
  if (!file) {
    log_step("lan_package_open", file.error().message);
    co_return refuse(500);
  }
  state.status.store(LanSessionStatus::Transferring);
  ServerResponse response{.status = 200};
  response.headers.add("content-type", "application/octet-stream");
  response.headers.add("x-pelmora-sha256", package->sha256);
  if (auto valid = response.headers.check(); !valid) {
    log_step("lan_package_response", valid.error().message);
    co_return refuse(500);
  }
  response.body = std::make_unique<PackageBody>(std::move(*file), package->bytes, files);
  co_return response;
}

// Confirming twice is harmless, since `completed` holds each id once. With two packages,
// confirming the first one twice leaves the size at 1, and only the second id completes the
// session.
ServerResponse complete_lan_package(LanTransferState& state, std::string_view id) {
  if (!find_package(state, id)) return refuse(404);
  const std::scoped_lock lock(state.completed_mutex);
  state.completed.emplace(id);
  if (state.completed.size() == state.packages.size()) {
    state.status.store(LanSessionStatus::Completed);
  }
  return {.status = 204};
}

ServerResponse upload_reply(const ReceivedUpload& upload) {
  return ServerResponse::whole(200, "application/json", json::to_text(upload));
}

/// Whether the list already holds `id`, or has no room: the answer to give at once.
std::optional<ServerResponse> recorded_or_full(const LanReceiveState& receive,
                                               std::string_view id) {
  // Known ids are looked for before the room is checked, so a phone that repeats an upload gets
  // its record even when the list is full.
  const std::scoped_lock lock(receive.uploads_mutex);
  for (const ReceivedUpload& upload : receive.uploads) {
    if (upload.id == id) return upload_reply(upload);
  }
  if (receive.uploads.size() >= kMaxReceivedUploads) return refuse(409);
  return std::nullopt;
}

/// A body stored under a private name until it is complete, and removed unless it was kept: also
/// when the phone goes away mid-upload and the handler is unwound.
struct PrivateUpload {
  Path path;
  // Holds a value only while the file is open; the destructor reads that as a body cut short.
  std::optional<platform::File> file;
  bool kept = false;

  explicit PrivateUpload(Path at) : path(std::move(at)) {}
  PrivateUpload(const PrivateUpload&) = delete;
  PrivateUpload& operator=(const PrivateUpload&) = delete;
  ~PrivateUpload() {
    if (kept) return;
    // Still open: the body was under way when the handler was unwound.
    if (file) log_step("lan_upload_stream", "the connection ended before the body did");
    file.reset();
    // With an error code the removal reports a failure instead of throwing, which a destructor
    // must not do.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

Task<ServerResponse> receive_lan_upload(LanTransferState& state, WorkerPool& files,
                                        ServerRequest& request, std::string_view id) {
  // Only a receive session has this part; in a send session the upload route answers 404.
  if (!state.receive) co_return refuse(404);
  LanReceiveState& receive = *state.receive;
  if (!is_upload_id(id)) co_return refuse(400);
  // Answered before any of the body is read or a file is created.
  if (auto answer = recorded_or_full(receive, id)) co_return std::move(*answer);

  // Two uploads under one id may run at once: each writes a file of its own, and the first to
  // finish is the one recorded.
  PrivateUpload upload(receive.inbox / to_path(".upload-" + crypto::random_uuid_simple()));
  // Does the destructor's work on the file workers. It also empties `upload.file`, so the
  // destructor logs nothing afterwards and its own removal finds no file.
  const auto discard = [&]() -> Task<> {
    co_await net::offload(files, [&] {
      upload.file.reset();
      std::error_code ignored;
      std::filesystem::remove(upload.path, ignored);
    });
  };
  auto created = co_await net::offload(
      files, [&] { return platform::File::create(upload.path, platform::Access::OwnerOnly); });
  if (!created) {
    log_step("lan_upload_create", created.error().message);
    co_return refuse(500);
  }
  upload.file.emplace(std::move(*created));

  std::uint64_t count = 0;
  for (;;) {
    const auto piece = co_await request.body->next();
    if (!piece) {
      log_step("lan_upload_stream", piece.error().message);
      co_await discard();
      co_return refuse(400);
    }
    // An empty piece marks the end of the body.
    if (piece->empty()) break;
    count += piece->size();
    // Checked before the write, so the file never grows past the limit. A body of exactly
    // 536870912 bytes is accepted; one more byte gives 413.
    if (count > kMaxUploadBytes) {
      co_await discard();
      co_return refuse(413);
    }
    // Awaited before the next piece is asked for, because `piece` is only a view of memory that
    // the stream may reuse.
    auto written = co_await net::offload(files, [&] { return upload.file->write(*piece); });
    if (!written) {
      log_step("lan_upload_write", written.error().message);
      co_await discard();
      co_return refuse(500);
    }
  }
  if (auto flushed = co_await net::offload(files, [&] { return upload.file->flush(); }); !flushed) {
    log_step("lan_upload_flush", flushed.error().message);
    co_await discard();
    co_return refuse(500);
  }
  // Closed before it is hashed by path and renamed.
  co_await net::offload(files, [&] { upload.file.reset(); });
  if (count == 0) {
    co_await discard();
    co_return refuse(400);
  }
  // Hashes the stored file rather than the pieces as they came, so the digest describes what the
  // disk holds.
  auto digest = co_await net::offload(files, [&] { return chatpack::sha256_file(upload.path); });
  if (!digest) {
    log_step("lan_upload_hash", digest.error().message);
    co_await discard();
    co_return refuse(500);
  }

  ReceivedUpload record{.id = std::string(id),
                        .sha256 = *digest,
                        .path = receive.inbox / to_path(id),
                        .bytes = count};
  // Stays empty only when this upload is the one recorded.
  std::optional<ServerResponse> answer;
  {
    // Renamed under the lock, so that the file of a recorded id is never replaced.
    const std::scoped_lock lock(receive.uploads_mutex);
    // Looked up again, since another upload may have been recorded while this body was arriving.
    // The later one answers with the earlier record and drops its own bytes.
    for (const ReceivedUpload& earlier : receive.uploads) {
      if (earlier.id == id) answer = upload_reply(earlier);
    }
    if (!answer && receive.uploads.size() >= kMaxReceivedUploads) answer = refuse(409);
    if (!answer) {
      std::error_code error;
      std::filesystem::rename(upload.path, record.path, error);
      if (error) {
        log_step("lan_upload_rename", error.message());
        answer = refuse(500);
      } else {
        // The private name is gone after the rename; the flag also keeps the code below from
        // discarding.
        upload.kept = true;
        receive.uploads.push_back(record);
      }
    }
  }
  // Outside the block above, because `discard` suspends and the mutex must not be held across
  // that.
  if (!upload.kept) {
    co_await discard();
    co_return std::move(*answer);
  }
  // Called with the lock released, so the callback may read the upload list. A repeated id does
  // not get here, so each record is announced once.
  if (receive.notify) receive.notify(record);
  co_return upload_reply(record);
}

/// The one path segment after `route`, percent-decoded; none when the path is not the route's.
std::optional<std::string> parameter_of(std::string_view path, std::string_view route) {
  if (!path.starts_with(route)) return std::nullopt;
  const std::string_view segment = path.substr(route.size());
  if (segment.empty() || segment.find('/') != std::string_view::npos) return std::nullopt;
  // Decoded after the split, so "%2F" does not count as a separator. A slash it yields matches no
  // valid upload id.
  return net::percent_decode(segment);
}

ServerResponse not_allowed(std::string_view allow) {
  ServerResponse response{.status = 405};
  response.headers.add("allow", allow);
  return response;
}

}  // namespace

Task<ServerResponse> serve_lan_request(std::shared_ptr<LanTransferState> state, const Clock& clock,
                                       WorkerPool& files, ServerRequest request) {
  // Drops the query. Without a '?', `find` gives `npos` and the whole path is kept.
  const std::string path = request.path.substr(0, request.path.find('?'));
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  if (path == std::string(kPrefix) + "manifest") {
    // The method is judged before the token, so a 405 needs no authorization.
    if (!get) co_return not_allowed("GET,HEAD");
    if (auto refused = check(*state, clock, request, true)) co_return std::move(*refused);
    co_return serve_lan_manifest(*state);
  }
  struct Route {
    std::string_view name;
    bool is_get;
  };
  for (const Route route :
       {Route{"package/", true}, Route{"complete/", false}, Route{"upload/", false}}) {
    // A path that does not fit moves on to the next route, and to the bare 404 below when none
    // fits.
    const auto parameter = parameter_of(path, std::string(kPrefix) + std::string(route.name));
    if (!parameter) continue;
    if (route.is_get ? !get : !post) co_return not_allowed(route.is_get ? "GET,HEAD" : "POST");
    if (!is_valid_utf8(*parameter)) co_return ServerResponse{.status = 400};
    // Only downloads need a live status here. A confirmation repeated after completion still
    // passes and gets 204 until the expiry.
    if (auto refused = check(*state, clock, request, route.is_get)) co_return std::move(*refused);
    if (route.name == "package/") co_return co_await serve_lan_package(*state, files, *parameter);
    if (route.name == "complete/") co_return complete_lan_package(*state, *parameter);
    co_return co_await receive_lan_upload(*state, files, request, *parameter);
  }
  co_return ServerResponse{.status = 404};
}

// The state is shared with the handlers, but the clock is held by reference and must outlive the
// server. The controller starts last, once there is a running HTTP server for it to stop.
LanServer::LanServer(std::shared_ptr<LanTransferState> state, net::Listener listener,
                     const Clock& clock)
    : state_(std::move(state)),
      clock_(clock),
      http_({.name = "chat-transfer-lan",
             .workers = 1,
             .max_connections = std::nullopt,
             // The phone names this machine by its LAN address; the token guards every route.
             .any_host = true,
             // The token is compared with the whole value, white space after it included.
             .untrimmed_fields = {"authorization"}}) {
  http_.start(std::move(listener),
              [state = state_, &clock, &files = files_](ServerRequest request) {
                return serve_lan_request(state, clock, files, std::move(request));
              });
  controller_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

// The stop request wakes the controller, which may then begin its 30-minute drain, so this thread
// asks for the short one itself. The join comes last, as `run` still uses the members.
LanServer::~LanServer() {
  controller_.request_stop();
  http_.stop(kShutdownDrain);
  controller_.join();
}

void LanServer::stop() {
  controller_.request_stop();
}

bool LanServer::ended() const {
  const std::scoped_lock lock(mutex_);
  return ended_;
}

// The controller's whole life: sleep, drain, settle the status, report the end.
void LanServer::run(std::stop_token stop) {
  const std::uint64_t now = now_ms(clock_);
  // Guards the unsigned subtraction: a session already expired gives 0 and not a huge number. With
  // `expires_at` 5000 and `now` 3000, 2000 ms remain.
  const std::uint64_t remaining =
      std::min(state_->expires_at > now ? state_->expires_at - now : 0, kLongestWaitMs);
  // On the steady clock: a later change of the wall clock moves the checks of each request, but
  // not the end of the server.
  clock_.sleep_until(clock_.steady_now() + Duration(remaining), stop);
  if (!http_.stop(kDrain)) log_step("lan_server", "requests still under way were cut off");
  LanSessionStatus status = state_->status.load();
  // A plain store could overwrite a completion that arrives after the load. A failed exchange
  // reloads `status`, so the loop sees `Completed` and leaves it.
  while (status != LanSessionStatus::Completed &&
         !state_->status.compare_exchange_weak(status, LanSessionStatus::Ended)) {
  }
  const std::scoped_lock lock(mutex_);
  // Set last, so whoever sees `ended()` return true finds the status already settled.
  ended_ = true;
}

}  // namespace pelmora::transfer
