/*
 * Replaces inline assets in a turn's body with URLs of uploaded copies. `process` parses the body,
 * then takes the found assets one by one: decode, look in the cache, upload on a miss, rewrite the
 * item. The cache is guarded by a mutex and held by reference, so its entries outlast a single
 * call. `upload` first asks the service for a pair of URLs, then PUTs the bytes to one and returns
 * the other. Failures come back as outcomes that decide whether the loop skips one asset or stops.
 */
#include "features/gateway/assets/asset_uploads.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/core.h>

#include "core/base/text.h"
#include "core/crypto/digest.h"
#include "core/json/json.h"
#include "features/gateway/assets/inline_assets.h"
#include "features/gateway/images/optimizer.h"

namespace pelmora::gateway {
namespace {

// The image budget holds for each image by itself; the file budget is shared by all files of one
// body.
constexpr std::size_t kImageBudget = 20 * 1024 * 1024;
constexpr std::size_t kFileBudget = 40 * 1024 * 1024;
constexpr std::uint64_t kUrlLifetimeMs = 86'400'000;
/// An URL is not used in its last half hour, in which a model might still be reading it.
constexpr std::uint64_t kUrlMarginMs = 1'800'000;
constexpr std::size_t kPruneAbove = 64;
constexpr Duration kPresignLimit = 10s;
constexpr Duration kPutLimit = 60s;
constexpr Duration kConnectLimit = 15s;
constexpr std::size_t kMaxPresignAnswer = 1024 * 1024;
constexpr int kRateLimited = 429;

struct PresignResponse {
  std::string put_url;
  std::string get_url;
  std::map<std::string, std::string> put_headers;

  static constexpr auto json =
      record("PresignResponse", field("putUrl", &PresignResponse::put_url),
             field("getUrl", &PresignResponse::get_url),
             field("putHeaders", &PresignResponse::put_headers).defaulted());
};

// An entry counts as fresh while its age is below 86,400,000 - 1,800,000 = 84,600,000 ms, which is
// 23.5 hours. A creation time ahead of `now_ms` gives age 0, because the unsigned subtraction
// would otherwise wrap to a huge age.
bool is_fresh(const UploadCache::Entry& entry, std::uint64_t now_ms) {
  const std::uint64_t age = now_ms > entry.created_ms ? now_ms - entry.created_ms : 0;
  return age + kUrlMarginMs < kUrlLifetimeMs;
}

// Compares with the maximum less `add`, since `sum + add` would already have wrapped by the time
// it could be tested.
std::uint64_t saturating_add(std::uint64_t sum, std::uint64_t add) {
  return sum > std::numeric_limits<std::uint64_t>::max() - add
             ? std::numeric_limits<std::uint64_t>::max()
             : sum + add;
}

/// "https://host/v1/" is served from "https://host".
std::string service_base_of(std::string_view base_url) {
  // The slash has to go first, or "/v1/" would not match the "/v1" suffix. A base without that
  // suffix is kept.
  std::string_view base = trim_end(base_url, "/");
  if (base.ends_with("/v1")) base.remove_suffix(3);
  return std::string(base);
}

// A clock before 1970 gives 0; the cast alone would turn a negative time into a huge one.
std::uint64_t now_millis(const Clock& clock) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(unix_millis(clock.now()), 0));
}

/// The parsed body and its assets, or none when it is no JSON.
struct Found {
  json::Value body;
  std::vector<AssetLocation> locations;
};

// Searches only the top-level members "input" and "messages". Locations hold names and indexes
// rather than pointers, so they stay valid when `Found` is moved.
std::optional<Found> find_assets(std::string_view text) {
  auto body = json::parse(text);
  if (!body) return std::nullopt;
  Found found{std::move(*body), {}};
  std::vector<PathSegment> path;
  for (const char* top : {"input", "messages"}) {
    if (const json::Value* member = found.body.find(top)) {
      // Starts the path anew with the member's name, so that `follow` can walk it from the body's
      // root.
      path.assign({std::string(top)});
      collect_asset_locations(*member, path, found.locations);
    }
  }
  return found;
}

}  // namespace

// Returns a copy, which the caller can use after the lock is released. A stale entry is a miss but
// stays in the map until `store` prunes or replaces it.
std::optional<UploadCache::Entry> UploadCache::lookup(const std::string& key,
                                                      std::uint64_t now_ms) const {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end() || !is_fresh(found->second, now_ms)) return std::nullopt;
  return found->second;
}

void UploadCache::store(const std::string& key, Entry entry, std::uint64_t now_ms) {
  const std::lock_guard lock(mutex_);
  // The size is tested before the insert, so pruning first happens with 65 entries present. Fresh
  // entries are never evicted, and the map can therefore grow past 64.
  if (entries_.size() > kPruneAbove) {
    std::erase_if(entries_, [&](const auto& item) { return !is_fresh(item.second, now_ms); });
  }
  entries_.insert_or_assign(key, std::move(entry));
}

std::uint64_t upload_url_timestamp(std::string_view url, std::uint64_t now_ms) {
  std::string_view piece =
      url.substr(url.rfind('_') == std::string_view::npos ? 0 : url.rfind('_') + 1);
  piece = piece.substr(0, piece.find('.'));
  // `from_chars` does not accept a leading plus.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return now_ms;
  return value;
}

Task<ProcessedAssets> AssetUploader::process(net::SharedBytes body,
                                             const ProxyUpstreamConfig& upstream,
                                             bool images_enabled, bool files_enabled) {
  ProcessedAssets unchanged{.body = body};
  if ((!images_enabled && !files_enabled) || !request_has_inline_assets(*body)) {
    co_return unchanged;
  }
  // The jobs for the pool capture locals by reference. That holds because the coroutine awaits
  // each job before it goes on.
  auto found = co_await net::offload(pool_, [&] { return find_assets(*body); });
  if (!found) co_return unchanged;

  // The NUL keeps the two parts apart, so that "ab" with "c" and "a" with "bc" hash differently.
  // Hashing keeps the API key itself out of the cache keys.
  const std::string service_base = service_base_of(upstream.base_url);
  const std::string name_space =
      crypto::sha256_hex(service_base + std::string(1, '\0') + upstream.api_key);
  // One reading serves all cache lookups of this body; the creation time of a new URL takes its
  // own reading.
  const std::uint64_t now_ms = now_millis(clock_);
  ProcessedAssets done;
  std::size_t file_bytes = 0;

  for (const AssetLocation& location : found->locations) {
    const bool is_file = location.kind == AssetKind::InputFile;
    if (is_file ? !files_enabled : !images_enabled) continue;
    // After a file of 21 MiB the next may have 19 MiB. A file that is too large takes nothing from
    // the budget, so a smaller one after it can still go up.
    const std::size_t budget =
        is_file ? kFileBudget - std::min(file_bytes, kFileBudget) : kImageBudget;
    auto asset = co_await net::offload(pool_, [&]() -> std::optional<DecodedAsset> {
      const json::Value* item = follow(found->body, location.path);
      return item ? decode_inline_asset(*item, location.kind, budget) : std::nullopt;
    });
    // The check inside `decode_inline_asset` works on whole base64 groups and can let a little too
    // much through: 20,971,520 bytes allow 27,962,028 characters, which can hold 20,971,521 bytes.
    // This one is exact.
    if (!asset || asset->bytes.size() > budget) continue;
    // Taken now because `upload` is given the bytes by move.
    const std::uint64_t decoded_size = asset->bytes.size();
    // Counted before the upload, so a file whose upload then fails has still used its share.
    if (is_file) file_bytes += asset->bytes.size();

    // Built before the format and digest are moved into `upload`. The digest is that of the base64
    // text, so a hit needs no upload but does follow a decode.
    const std::string key = fmt::format("{}:{}:{}:{}", name_space, is_file ? "file" : "image",
                                        asset->format, asset->md5_hex);
    std::optional<UploadCache::Entry> entry = cache_.lookup(key, now_ms);
    if (!entry) {
      const Uploaded uploaded =
          co_await upload(std::move(asset->bytes), std::move(asset->format),
                          std::move(asset->md5_hex), !is_file, service_base, upstream.api_key);
      // Ends the loop for the remaining assets, cached ones included. Items already rewritten keep
      // their URLs.
      if (uploaded.outcome == Upload::RateLimited) break;
      if (uploaded.outcome == Upload::Failed) continue;
      entry = {.url = uploaded.url,
               .uploaded_bytes = uploaded.size,
               .created_ms = upload_url_timestamp(uploaded.url, now_millis(clock_))};
      cache_.store(key, *entry, now_ms);
    }

    // The path still leads to its item, because rewrites change only recorded items and no
    // recorded item lies within another.
    json::Value* item = follow(found->body, location.path);
    if (!item) continue;
    rewrite_asset_item(*item, location.kind, entry->url);
    // Counts replaced items, not uploads: the same image twice in one body counts as two, with its
    // sizes added twice.
    ++(is_file ? done.files : done.images);
    done.asset_bytes = saturating_add(done.asset_bytes, decoded_size);
    done.asset_bytes_after = saturating_add(done.asset_bytes_after, entry->uploaded_bytes);
  }

  // Returns the received bytes, since writing the parsed body out again could change its spacing
  // and member order.
  if (done.images == 0 && done.files == 0) co_return unchanged;
  done.body = co_await net::offload(
      pool_, [&] { return std::make_shared<const std::string>(json::to_text(found->body)); });
  co_return done;
}

// A default `Uploaded` means `Failed`, so each early return below leaves the asset inline. Only a
// 429 answer to the presign request is told apart; a 429 to the PUT is an ordinary failure.
Task<AssetUploader::Uploaded> AssetUploader::upload(std::string bytes, std::string format,
                                                    std::string md5_hex, bool is_image,
                                                    const std::string& service_base,
                                                    const std::string& api_key) {
  if (is_image) {
    auto optimized = co_await net::offload(pool_, [&](std::stop_token stop) {
      return optimize_image(std::move(bytes), std::move(format), stop);
    });
    // The presign request has to describe the optimized bytes, so the format and digest are
    // replaced along with them.
    bytes = std::move(optimized.bytes);
    format = std::move(optimized.format);
    md5_hex = crypto::md5_hex(bytes);
  }

  const json::Object presign{{"bytes", bytes.size()},
                             {"ext", format},
                             {"kind", is_image ? "image" : "file"},
                             {"md5", md5_hex}};
  // Images and files share this endpoint despite its name; "kind" tells them apart.
  const auto presign_url = net::Url::parse(service_base + "/api/relay/presign-image");
  if (!presign_url) co_return Uploaded{};
  auto answer = co_await client_.send(
      {.method = "POST",
       .url = *presign_url,
       .headers = {{"authorization", "Bearer " + api_key}, {"content-type", "application/json"}},
       .body = json::to_text(json::Value(presign)),
       .limits = {.connect = kConnectLimit, .total = kPresignLimit}});
  if (!answer) co_return Uploaded{};
  if (answer->status == kRateLimited) co_return Uploaded{.outcome = Upload::RateLimited};
  if (!answer->ok()) co_return Uploaded{};
  const auto text = co_await answer->read_all(kMaxPresignAnswer);
  const auto target = text ? to_optional(json::parse<PresignResponse>(*text)) : std::nullopt;
  if (!target) co_return Uploaded{};

  // The PUT gets the headers that the presign answer names, not the bearer key used above.
  net::Headers put_headers;
  for (const auto& [name, value] : target->put_headers) put_headers.add(name, value);
  const auto put_url = net::Url::parse(target->put_url);
  // Headers that would break the request's head are not sent at all.
  if (!put_url || !put_headers.check()) co_return Uploaded{};
  // Read before the request takes the bytes by move.
  const std::uint64_t size = bytes.size();
  auto stored = co_await client_.send({.method = "PUT",
                                       .url = *put_url,
                                       .headers = std::move(put_headers),
                                       .body = std::move(bytes),
                                       .limits = {.connect = kConnectLimit, .total = kPutLimit}});
  if (!stored || !stored->ok()) co_return Uploaded{};
  co_return Uploaded{.outcome = Upload::Done, .url = target->get_url, .size = size};
}

}  // namespace pelmora::gateway
