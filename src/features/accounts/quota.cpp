#include "features/accounts/quota.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/utf8.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "features/accounts/backend_request.h"

namespace pelmora::accounts {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kQuotaUnavailable = "暂时无法获取 ChatGPT 额度，请稍后刷新。";
constexpr std::string_view kResetCreditsUnavailable = "暂时无法获取额度恢复次数。";
constexpr std::string_view kResetUnconfirmed =
    "额度恢复结果尚未确认。请先刷新额度，再核对同一次恢复请求，避免重复消耗恢复次数。";
constexpr std::size_t kMaxExtraLimits = 64;
constexpr std::size_t kMaxTextCharacters = 128;

/// A number, or a text that is one in decimal.
std::optional<double> loose_number(const json::Value& value) {
  if (const auto number = value.as_double()) return number;
  const auto text = value.as_string();
  if (!text || text->empty()) return std::nullopt;
  double number = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
  if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return number;
}

std::optional<std::uint64_t> whole_count(const json::Value& value) {
  if (const auto count = value.as_u64()) return count;
  const auto number = loose_number(value);
  if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
  if (*number >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::floor(*number));
}

std::optional<std::int64_t> timestamp(const json::Value& value) {
  if (const auto seconds = value.as_i64(); seconds && *seconds > 0) return seconds;
  if (const auto text = value.as_string()) {
    if (const auto time = parse_rfc3339(*text)) return unix_seconds(*time);
  }
  return std::nullopt;
}

std::optional<std::string> cleaned_text(const json::Value& value) {
  const auto text = value.as_string();
  if (!text || text->empty()) return std::nullopt;
  std::string kept;
  std::size_t characters = 0;
  for (std::string_view rest = *text; !rest.empty();) {
    const Utf8Character character = decode_utf8(rest);
    rest.remove_prefix(character.size);
    const char32_t code = character.code;
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) continue;
    if (++characters > kMaxTextCharacters) break;
    append_utf8(kept, code);
  }
  return kept;
}

/// The shortest decimal that reads back as `number`, never with an exponent.
std::string decimal_text(double number) {
  char buffer[400];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  return error == std::errc{} ? std::string(buffer, end) : std::string();
}

void add_limit_windows(std::vector<QuotaWindow>& windows, const std::string& limit_id,
                       const std::string& label, const json::Value& limit, std::int64_t now) {
  if (!limit.as_object()) return;
  bool limited = false;
  if (limit["limit_reached"].as_bool() == true) {
    limited = true;
  } else if (const auto allowed = limit["allowed"].as_bool()) {
    limited = !*allowed;
  }
  for (const std::string_view key : {"primary_window", "secondary_window"}) {
    const json::Value& window = limit[key];
    if (!window.as_object()) continue;
    QuotaWindow parsed{.id = limit_id + ":" + std::string(key), .name = label, .limited = limited};
    parsed.seconds = whole_count(window["limit_window_seconds"]);
    if (const auto used = loose_number(window["used_percent"]); used && std::isfinite(*used)) {
      parsed.remaining_percent = std::clamp(100.0 - *used, 0.0, 100.0);
    }
    parsed.reset_at = timestamp(window["reset_at"]);
    if (!parsed.reset_at) {
      const auto after = whole_count(window["reset_after_seconds"]);
      if (after &&
          *after <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - now)) {
        parsed.reset_at = now + static_cast<std::int64_t>(*after);
      }
    }
    windows.push_back(std::move(parsed));
  }
}

/// The count under the first of two names that holds one.
std::optional<std::uint64_t> count_of(const json::Value& value, std::string_view name,
                                      std::string_view other_name) {
  if (const auto count = whole_count(value[name])) return count;
  return whole_count(value[other_name]);
}

}  // namespace

Result<ResetCredits> parse_reset_credits(const json::Value& value, std::int64_t now) {
  ResetCredits credits;
  const std::optional<std::uint64_t> explicit_count =
      count_of(value, "available_count", "availableCount");
  credits.applicable = count_of(value, "applicable_available_count", "applicableAvailableCount");
  const json::Array* list = value.as_array();
  for (const std::string_view key : {"credits", "rate_limit_reset_credits", "items", "data"}) {
    if (list) break;
    list = value[key].as_array();
  }
  if (!list && !explicit_count) return fail(std::string(kResetCreditsUnavailable));
  std::uint64_t counted = 0;
  if (list) {
    for (const json::Value& credit : *list) {
      if (!credit.as_object()) return fail(std::string(kResetCreditsUnavailable));
      auto type = credit["reset_type"].as_string();
      if (!type) type = credit["resetType"].as_string();
      if (type && !type->empty() && *type != "codex_rate_limits") continue;
      const auto status = credit["status"].as_string();
      if (status && !status->empty() && !equals_ignoring_ascii_case(*status, "available")) continue;
      auto expiry = timestamp(credit["expires_at"]);
      if (!expiry) expiry = timestamp(credit["expiresAt"]);
      if (expiry && *expiry <= now) continue;
      if (expiry) credits.expirations.push_back(*expiry);
      ++counted;
    }
  }
  std::ranges::sort(credits.expirations);
  if (!credits.expirations.empty()) credits.expires_at = credits.expirations.front();
  credits.available = explicit_count ? explicit_count : std::optional(counted);
  return credits;
}

Result<QuotaSnapshot> parse_usage_answer(const json::Value& answer, std::int64_t now) {
  const auto* members = answer.as_object();
  if (!members || std::ranges::none_of(std::array{"rate_limit", "code_review_rate_limit",
                                                  "additional_rate_limits", "credits"},
                                       [&](const char* key) { return members->contains(key); })) {
    return fail(std::string(kQuotaUnavailable));
  }
  QuotaSnapshot snapshot{.fetched_at = now};
  add_limit_windows(snapshot.windows, "main", "模型使用", answer["rate_limit"], now);
  add_limit_windows(snapshot.windows, "review", "代码审查", answer["code_review_rate_limit"], now);
  const auto extras = answer["additional_rate_limits"].elements();
  for (std::size_t i = 0; i < std::min(extras.size(), kMaxExtraLimits); ++i) {
    const json::Value& extra = extras[i];
    auto label = cleaned_text(extra["limit_name"]);
    if (!label) label = cleaned_text(extra["metered_feature"]);
    if (!label) label = fmt::format("附加额度 {}", i + 1);
    add_limit_windows(snapshot.windows, fmt::format("extra-{}", i), *label, extra["rate_limit"],
                      now);
  }
  const json::Value& credits = answer["credits"];
  if (const auto balance = loose_number(credits["balance"]);
      balance && std::isfinite(*balance) && *balance >= 0) {
    snapshot.credit_balance = decimal_text(*balance);
  }
  snapshot.plan = cleaned_text(answer["plan_type"]);
  snapshot.unlimited_credits = credits["unlimited"].as_bool().value_or(false);
  snapshot.resets =
      parse_reset_credits(answer["rate_limit_reset_credits"], now).value_or(ResetCredits{});
  return snapshot;
}

Result<ServiceAnswer> Quota::send(const Account& account, std::string_view path,
                                  std::optional<json::Value> body) {
  net::Headers headers = TRY(build_backend_headers(account, {}, false));
  headers.add("openai-beta", "codex-1");
  const std::string url = provider_.chatgpt_origin + "/backend-api/wham" + std::string(path);
  if (body) return service_.post_json(url, *body, std::move(headers));
  return service_.send({.url = TRY(net::Url::parse(url)), .headers = std::move(headers)});
}

Result<std::pair<json::Value, std::uint64_t>> Quota::request_with_refresh(AccountStore& store,
                                                                          std::string_view owner,
                                                                          const Binding& binding,
                                                                          std::string_view path) {
  Account account = TRY(refresher_.ensure_fresh(store, owner, binding));
  ServiceAnswer answer = TRY(send(account, path, std::nullopt));
  if (answer.status == 401) {
    account = TRY(refresher_.refresh(store, {.owner = std::string(owner),
                                             .binding = binding,
                                             .force = true,
                                             .stale = account.access_token}));
    answer = TRY(send(account, path, std::nullopt));
  }
  if (answer.status / 100 != 2 || answer.body.find("error")) {
    log_line(fmt::format("provider oauth quota rejected: HTTP {}", answer.status));
    return fail(std::string(answer.status == 401 ? kReloginNeeded : kQuotaUnavailable));
  }
  const Account now_stored = TRY(store.find(owner, binding));
  if (now_stored.generation != account.generation) return fail("账号授权已更新，请刷新后重试。");
  return std::pair{std::move(answer.body), account.generation};
}

Result<QuotaSnapshot> Quota::fetch(AccountStore& store, std::string_view owner,
                                   const Binding& binding) {
  const auto [usage, generation] = TRY(request_with_refresh(store, owner, binding, "/usage"));
  const std::int64_t at = now();
  QuotaSnapshot snapshot = TRY(parse_usage_answer(usage, at));
  if (auto credits = request_with_refresh(store, owner, binding, "/rate-limit-reset-credits");
      !credits) {
    snapshot.resets.error = credits.error().message;
  } else if (auto parsed = parse_reset_credits(credits->first, at)) {
    snapshot.resets = std::move(*parsed);
  } else {
    snapshot.resets.error = std::string(kResetCreditsUnavailable);
  }
  const Account account = TRY(store.find(owner, binding));
  if (account.generation != generation) return fail("账号授权已更新，请刷新后重试。");
  if (const auto pending = store.pending_reset(binding.account_id); pending && !pending->applied) {
    snapshot.pending_reset_id = pending->id;
  }
  return snapshot;
}

void Quota::keep(const std::string& account_id, const QuotaSnapshot& snapshot,
                 std::uint64_t generation) {
  std::lock_guard lock(slots_mutex_);
  slots_[account_id] = {clock_.steady_now(), generation, snapshot};
}

void Quota::clear(const std::string& account_id) {
  std::lock_guard lock(slots_mutex_);
  slots_.erase(account_id);
}

void Quota::forget_others(std::span<const std::string> remaining) {
  std::lock_guard lock(slots_mutex_);
  std::erase_if(slots_, [&](const auto& slot) {
    return std::ranges::find(remaining, slot.first) == remaining.end();
  });
}

Result<QuotaSnapshot> Quota::read(AccountStore& store, std::string_view owner,
                                  const Binding& binding, bool force) {
  const auto turn = turns_.take(binding.account_id);
  const Account before = TRY(store.find(owner, binding));
  if (!force) {
    std::lock_guard lock(slots_mutex_);
    const auto slot = slots_.find(binding.account_id);
    if (slot != slots_.end() && slot->second.snapshot &&
        slot->second.generation == before.generation &&
        clock_.steady_now() - slot->second.fetched_at < 30s) {
      return *slot->second.snapshot;
    }
  }
  QuotaSnapshot snapshot = TRY(fetch(store, owner, binding));
  const Account after = TRY(store.find(owner, binding));
  if (after.identity != before.identity) return fail(std::string(kReloginNeeded));
  keep(binding.account_id, snapshot, after.generation);
  return snapshot;
}

Result<QuotaResetResult> Quota::reset(AccountStore& store, std::string_view owner,
                                      const Binding& binding, std::string_view request_id,
                                      std::string_view confirmation) {
  if (confirmation != kResetConfirmation || !crypto::parse_uuid(request_id)) {
    return fail("请核对账号和恢复次数后再确认。");
  }
  const auto turn = turns_.take(binding.account_id);
  const Account account = TRY(refresher_.ensure_fresh(store, owner, binding));
  const std::optional<PendingReset> pending = store.pending_reset(binding.account_id);
  const bool same = pending && pending->id == request_id;

  if (!(same && pending->applied)) {
    if (pending && !same && !pending->applied) return fail(std::string(kResetUnconfirmed));
    if (!same) {
      const QuotaSnapshot before = TRY(fetch(store, owner, binding));
      const auto usable =
          before.resets.applicable ? before.resets.applicable : before.resets.available;
      if (!usable || *usable == 0 || before.resets.error) {
        return fail("当前账号没有可使用的额度恢复次数，请先刷新额度。");
      }
    }
    // On disk before the request leaves, so that a lost answer can only be repeated with this id.
    TRY(store.edit([&](AccountFile& file) -> Result<> {
      const auto stored = std::ranges::find_if(file.accounts, [&](const Account& candidate) {
        return candidate.id == binding.account_id && candidate.owner == owner;
      });
      if (stored == file.accounts.end()) return fail(std::string(kReloginNeeded));
      if (stored->generation != account.generation) {
        return fail("账号授权已更新，请刷新额度后重试。");
      }
      file.pending_resets[binding.account_id] = {std::string(request_id), false};
      return {};
    }));
    clear(binding.account_id);

    const auto answer = send(account, "/rate-limit-reset-credits/consume",
                             json::Object{{"redeem_request_id", std::string(request_id)}});
    if (!answer || answer->status / 100 != 2 || answer->body.find("error")) {
      return fail(std::string(kResetUnconfirmed));
    }
    const auto confirmed = store.edit([&](AccountFile& file) -> Result<> {
      const auto entry = file.pending_resets.find(binding.account_id);
      if (entry != file.pending_resets.end() && entry->second.id == request_id) {
        entry->second.applied = true;
      }
      return {};
    });
    if (!confirmed) {
      return QuotaResetResult{
          .message = "额度恢复已提交成功，但本机回执未能保存。请先检查磁盘并刷新额度。"};
    }
  }

  auto after = fetch(store, owner, binding);
  if (!after) {
    return QuotaResetResult{.message =
                                "额度恢复已提交成功，暂时无法获取更新后的额度，请稍后刷新。"};
  }
  const Account stored = TRY(store.find(owner, binding));
  keep(binding.account_id, *after, stored.generation);
  return QuotaResetResult{.snapshot = std::move(*after)};
}

}  // namespace pelmora::accounts
