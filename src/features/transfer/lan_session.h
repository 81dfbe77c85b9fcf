#pragma once

// The records of a transfer session: what the session slot and its LAN server share, what the
// phone reads from the QR code, and what the UI is answered.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/record.h"
#include "core/platform/network_interfaces.h"

namespace pelmora::transfer {

inline constexpr std::string_view kSendKind = "pelmora-chat-transfer-send";
inline constexpr std::string_view kReceiveKind = "pelmora-chat-transfer-recv";
inline constexpr std::string_view kPackageRoute = "/v1/chat-transfer/package/";
inline constexpr std::uint64_t kSessionLifetimeMs = 600000;
inline constexpr std::size_t kMaxLanAddresses = 8;

/// Stored in one atomic byte; only the server changes it.
enum class LanSessionStatus : std::uint8_t {
  Waiting = 0,
  Transferring = 1,
  Completed = 2,
  Ended = 3
};

/// One prepared package of a send session.
struct LanPackageEntry {
  /// "p01-" and a UUID in simple form.
  std::string id;
  /// 64 lower-case hexadecimal digits.
  std::string sha256;
  std::string download_path;
  std::uint64_t bytes = 0;
  std::uint64_t estimated_stored_bytes = 0;
  /// In the session's staging folder; never sent.
  Path path;

  static constexpr auto json =
      json::record("LanPackageEntry", json::field("id", &LanPackageEntry::id),
                   json::field("bytes", &LanPackageEntry::bytes),
                   json::field("estimatedStoredBytes", &LanPackageEntry::estimated_stored_bytes),
                   json::field("sha256", &LanPackageEntry::sha256),
                   json::field("downloadPath", &LanPackageEntry::download_path));
};

/// One package that the phone uploaded into a receive session.
struct ReceivedUpload {
  /// As the phone named it.
  std::string id;
  /// Of the stored file, 64 lower-case hexadecimal digits.
  std::string sha256;
  /// The inbox joined with the id.
  Path path;
  std::uint64_t bytes = 0;

  static constexpr auto json = json::record(
      "ReceivedUpload", json::field("bytes", &ReceivedUpload::bytes),
      json::field("id", &ReceivedUpload::id), json::field("sha256", &ReceivedUpload::sha256));
};

inline constexpr std::size_t kMaxReceivedUploads = 50;

/// The inbox of a receive session.
struct LanReceiveState {
  Path inbox;
  /// Opens the uploaded packages.
  std::string password;
  /// Tells the UI of each recorded upload. Called on the server's thread, under no lock.
  std::function<void(const ReceivedUpload&)> notify;

  mutable std::mutex uploads_mutex;
  /// In order of arrival, at most 50; guarded by `uploads_mutex`.
  std::vector<ReceivedUpload> uploads;
};

/// What a session's slot and its server share. All but `completed`, the uploads and `status` is
/// set before the server starts and never changes.
struct LanTransferState {
  std::string session_id;
  /// Every request must carry "Bearer <token>".
  std::string token;
  std::vector<LanPackageEntry> packages;
  /// Present exactly for a receive session.
  std::optional<LanReceiveState> receive;
  std::uint64_t expires_at = 0;

  mutable std::mutex completed_mutex;
  /// The ids of the packages whose receipt the phone confirmed; guarded by `completed_mutex`.
  std::set<std::string, std::less<>> completed;
  std::atomic<LanSessionStatus> status{LanSessionStatus::Waiting};
};

/// The answer of both session starts.
struct LanTransferSession {
  std::string session_id;
  /// The compact JSON of the QR code.
  std::string qr_payload;
  std::uint64_t expires_at = 0;
  std::uint64_t conversation_count = 0;
  std::uint64_t total_bytes = 0;

  static constexpr auto json =
      json::record("LanTransferSession", json::field("sessionId", &LanTransferSession::session_id),
                   json::field("qrPayload", &LanTransferSession::qr_payload),
                   json::field("expiresAt", &LanTransferSession::expires_at),
                   json::field("conversationCount", &LanTransferSession::conversation_count),
                   json::field("totalBytes", &LanTransferSession::total_bytes));
};

struct LanTransferStatus {
  /// "waiting", "transferring", "completed" or "expired".
  std::string status;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  std::uint64_t expires_at = 0;

  bool operator==(const LanTransferStatus&) const = default;

  static constexpr auto json =
      json::record("LanTransferStatus", json::field("status", &LanTransferStatus::status),
                   json::field("completed", &LanTransferStatus::completed),
                   json::field("total", &LanTransferStatus::total),
                   json::field("expiresAt", &LanTransferStatus::expires_at));
};

/// What the phone learns from the QR code, in the keys' byte order.
struct TransferQrPayload {
  std::string account_id;
  std::vector<std::string> endpoints;
  std::uint64_t expires_at = 0;
  std::string kind;
  std::string password;
  std::string session_id;
  std::string token;
  std::uint32_t version = 1;

  static constexpr auto json =
      json::record("TransferQrPayload", json::field("accountId", &TransferQrPayload::account_id),
                   json::field("endpoints", &TransferQrPayload::endpoints),
                   json::field("expiresAt", &TransferQrPayload::expires_at),
                   json::field("kind", &TransferQrPayload::kind),
                   json::field("password", &TransferQrPayload::password),
                   json::field("sessionId", &TransferQrPayload::session_id),
                   json::field("token", &TransferQrPayload::token),
                   json::field("version", &TransferQrPayload::version));
};

/// The private (10/8, 172.16/12, 192.168/16) and then link-local IPv4 addresses among
/// `addresses`, each group in numeric order, without repeats, at most eight.
std::vector<std::string> select_lan_ipv4_addresses(
    const std::vector<platform::InterfaceAddress>& addresses);

/// This machine's addresses that a phone on the same network can reach; none when the system
/// cannot list them.
std::vector<std::string> list_lan_ipv4_addresses();

/// A session's id (one UUID) and its token and password (two each), in simple form.
struct SessionSecrets {
  std::string session_id;
  std::string token;
  std::string password;

  static SessionSecrets make();
};

}  // namespace pelmora::transfer
