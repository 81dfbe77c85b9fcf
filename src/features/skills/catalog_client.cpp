/*
 * Turns a CatalogRequest into an HTTP request, and the answer into either its body or an error.
 * Single and batched fetches share request_for on the way out and body_of on the way back, so the
 * time limits and the redirect rule are the same for both. fetch_every builds on fetch, with a
 * thread for each request and a shared stop. body_of logs the technical cause of a failure and
 * returns a sentence fit for display.
 */
#include "features/skills/catalog_client.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/log.h"

namespace pelmora::skills {
namespace {

constexpr char kTag[] = "skill_hub";
constexpr std::size_t kMaxChain = 5;

}  // namespace

Result<> skill_hub_redirect_policy(std::span<const std::string> hosts,
                                   std::span<const net::Url> requested, const net::Url& target) {
  // `requested` includes the original URL: at the fourth redirect it holds 4 and passes, at the
  // fifth it holds 5 and fails.
  if (requested.size() >= kMaxChain) return fail("too many SkillHub redirects");
  const std::string host = target.bare_host();
  // Hosts are compared whole, so a subdomain of a listed host needs an entry of its own.
  if (host.empty() || std::ranges::find(hosts, host) == hosts.end()) {
    return fail("SkillHub redirected outside its package hosts");
  }
  return {};
}

CatalogClient::CatalogClient(const SkillHubAddresses& addresses, const net::NetworkAccess& network)
    : addresses_(addresses), client_(network) {}

void CatalogClient::log_decode_failure(std::string_view step, std::string_view error) {
  log_line(fmt::format("{} {} JSON decode failed: {}", kTag, step, error));
}

net::ClientRequest CatalogClient::request_for(const CatalogRequest& request) const {
  auto base = net::Url::parse(addresses_.api_origin);
  net::Url url = base ? base->with_path(request.path) : net::Url{};
  if (!request.query.empty()) url = url.with_query(net::form_encode(request.query));
  return {.url = std::move(url),
          .headers = {{"accept", "application/json"}},
          .limits = {.connect = 15s, .total = 120s, .read_idle = 30s},
          .redirects = [hosts = addresses_.redirect_hosts](std::span<const net::Url> requested,
                                                           const net::Url& target) {
            return skill_hub_redirect_policy(hosts, requested, target);
          }};
}

Result<std::string> CatalogClient::body_of(net::ClientResult<net::FetchedResponse> answer,
                                           std::string_view step,
                                           std::string_view too_large) const {
  if (!answer) {
    log_line(fmt::format("{} {} failed: {}", kTag, step, answer.error().chain()));
    // The size limit is the caller's, so the caller also supplies the text for it.
    if (answer.error().kind == net::ClientError::Kind::TooLarge) {
      return fail(std::string(too_large));
    }
    return fail(kUnreachable);
  }
  if (!answer->ok()) {
    log_line(fmt::format("{} {} answered HTTP {}", kTag, step, answer->status));
    return fail("技能市场暂时不可用，请稍后重试");
  }
  return std::move(answer->body);
}

Result<std::string> CatalogClient::fetch(const CatalogRequest& request, std::size_t max_size,
                                         std::stop_token stop) {
  return body_of(client_.fetch(request_for(request), max_size, std::move(stop)), request.step,
                 kTooLarge);
}

std::vector<Result<std::string>> CatalogClient::fetch_all(std::span<const CatalogRequest> requests,
                                                          std::size_t max_size,
                                                          std::string_view too_large,
                                                          std::stop_token stop) {
  std::vector<net::ClientRequest> sent;
  for (const CatalogRequest& request : requests) sent.push_back(request_for(request));
  auto answers = client_.fetch_all(std::move(sent), max_size, std::move(stop));
  std::vector<Result<std::string>> bodies;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Answers are matched to requests by index. A failure fills only its own slot and leaves the
    // other bodies usable.
    bodies.push_back(body_of(std::move(answers[i]), requests[i].step, too_large));
  }
  return bodies;
}

Result<> CatalogClient::fetch_every(
    std::span<const CatalogRequest> requests, std::size_t max_size,
    const std::function<Result<>(std::size_t index, std::string_view body)>& take,
    std::stop_token stop) {
  // Joins two reasons to stop: the caller's token, passed on by `forward`, and the first failure
  // below.
  std::stop_source ending;
  const std::stop_callback forward(stop, [&] { ending.request_stop(); });
  std::mutex mutex;
  std::optional<Error> first_failure;
  {
    // The jthreads are joined where this block ends. That keeps the captured references valid and
    // lets first_failure be read afterwards without the lock.
    std::vector<std::jthread> fetches;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      fetches.emplace_back([&, i] {
        const auto body = fetch(requests[i], max_size, ending.get_token());
        // `take` runs on the request's thread and outside the lock, so calls for different indices
        // can overlap and must not share unguarded state.
        Result<> outcome = body ? take(i, *body) : std::unexpected(body.error());
        const std::scoped_lock lock(mutex);
        if (!outcome && !first_failure) {
          // The requests still under way are cancelled; their failures are not the cause.
          first_failure = std::move(outcome.error());
          ending.request_stop();
        }
      });
    }
  }
  if (first_failure) return std::unexpected(std::move(*first_failure));
  return {};
}

}  // namespace pelmora::skills
