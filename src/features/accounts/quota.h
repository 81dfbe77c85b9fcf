#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/product/product.h"
#include "features/accounts/account_service.h"
#include "features/accounts/account_store.h"
#include "features/accounts/token_refresh.h"
#include "features/accounts/turns.h"

namespace pelmora::accounts {

struct QuotaWindow {
  /// The limit's id, ":" and the window's key, such as "main:primary_window".
  std::string id;
  std::string name;
  std::optional<std::uint64_t> seconds;
  std::optional<double> remaining_percent;
  std::optional<std::int64_t> reset_at;
  bool limited = false;

  static constexpr auto json =
      record("QuotaWindow", field("id", &QuotaWindow::id), field("name", &QuotaWindow::name),
             field("seconds", &QuotaWindow::seconds),
             field("remainingPercent", &QuotaWindow::remaining_percent),
             field("resetAt", &QuotaWindow::reset_at), field("limited", &QuotaWindow::limited));
};

/// What the account may spend to restore its limits.
struct ResetCredits {
  std::optional<std::uint64_t> available;
  /// When given, it counts instead of `available`.
  std::optional<std::uint64_t> applicable;
  std::optional<std::int64_t> expires_at;
  /// Ascending.
  std::vector<std::int64_t> expirations;
  /// Why they could not be read.
  std::optional<std::string> error;

  static constexpr auto json = record(
      "ResetCredits", field("available", &ResetCredits::available),
      field("applicable", &ResetCredits::applicable), field("expiresAt", &ResetCredits::expires_at),
      field("expirations", &ResetCredits::expirations), field("error", &ResetCredits::error));
};

struct QuotaSnapshot {
  std::int64_t fetched_at = 0;
  std::optional<std::string> plan;
  std::vector<QuotaWindow> windows;
  std::optional<std::string> credit_balance;
  bool unlimited_credits = false;
  ResetCredits resets;
  /// A reset that was sent and not yet confirmed: the UI may repeat it.
  std::optional<std::string> pending_reset_id;

  static constexpr auto json =
      record("QuotaSnapshot", field("fetchedAt", &QuotaSnapshot::fetched_at),
             field("plan", &QuotaSnapshot::plan), field("windows", &QuotaSnapshot::windows),
             field("creditBalance", &QuotaSnapshot::credit_balance),
             field("unlimitedCredits", &QuotaSnapshot::unlimited_credits),
             field("resets", &QuotaSnapshot::resets),
             field("pendingResetId", &QuotaSnapshot::pending_reset_id));
};

struct QuotaResetResult {
  bool applied = true;
  std::optional<QuotaSnapshot> snapshot;
  /// Why there is no snapshot.
  std::optional<std::string> message;

  static constexpr auto json = record(
      "QuotaResetResult", field("applied", &QuotaResetResult::applied),
      field("snapshot", &QuotaResetResult::snapshot), field("message", &QuotaResetResult::message));
};

inline constexpr std::string_view kResetConfirmation = "USE_ONE_CHATGPT_QUOTA_RESET";

Result<QuotaSnapshot> parse_usage_answer(const json::Value& answer, std::int64_t now);
Result<ResetCredits> parse_reset_credits(const json::Value& value, std::int64_t now);

/// The limits of the accounts, cached for 30 seconds, and the spending of reset credits. Quota work
/// of one account takes turns; other accounts go on. Thread-safe.
class Quota {
 public:
  Quota(AccountService& service, TokenRefresher& refresher, const ProviderAddresses& provider,
        const Clock& clock)
      : service_(service), refresher_(refresher), provider_(provider), clock_(clock) {}

  Result<QuotaSnapshot> read(AccountStore& store, std::string_view owner, const Binding& binding,
                             bool force);

  /// Spends one credit, once for each `request_id`: the id is on disk before the request leaves,
  /// and while it is unconfirmed only that id may be sent again.
  Result<QuotaResetResult> reset(AccountStore& store, std::string_view owner,
                                 const Binding& binding, std::string_view request_id,
                                 std::string_view confirmation);

  /// Drops the cache of every account but these.
  void forget_others(std::span<const std::string> remaining);

 private:
  struct Slot {
    SteadyTime fetched_at{};
    std::uint64_t generation = 0;
    std::optional<QuotaSnapshot> snapshot;
  };

  Result<QuotaSnapshot> fetch(AccountStore& store, std::string_view owner, const Binding& binding);
  Result<std::pair<json::Value, std::uint64_t>> request_with_refresh(AccountStore& store,
                                                                     std::string_view owner,
                                                                     const Binding& binding,
                                                                     std::string_view path);
  Result<ServiceAnswer> send(const Account& account, std::string_view path,
                             std::optional<json::Value> body);
  void keep(const std::string& account_id, const QuotaSnapshot& snapshot, std::uint64_t generation);
  void clear(const std::string& account_id);
  std::int64_t now() const { return unix_seconds(clock_.now()); }

  AccountService& service_;
  TokenRefresher& refresher_;
  const ProviderAddresses& provider_;
  const Clock& clock_;
  Turns turns_;
  std::mutex slots_mutex_;
  std::map<std::string, Slot, std::less<>> slots_;
};

}  // namespace pelmora::accounts
