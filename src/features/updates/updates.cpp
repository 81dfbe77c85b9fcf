/*
 * Runs an update from the question to the installation. check() asks the feed and leaves the cache
 * alone; prepare() also downloads the package and commits it to the cache; status() looks at the
 * cache without the network; install() asks the feed again and installs the cached package if it
 * is still the one offered. The last three share the cache and take cache_turn_ for their whole
 * run. Package bytes pass through SignatureCheck while they are downloaded, and are checked again
 * before the cache is reused or installed.
 */
#include "features/updates/updates.h"

#include <algorithm>
#include <filesystem>

#include "core/base/scope_exit.h"
#include "core/net/blocking_http_client.h"
#include "core/net/header_text.h"
#include "core/platform/files.h"
#include "core/store/files.h"
#include "features/updates/update_signature.h"
#include "features/updates/version_order.h"

namespace pelmora::updates {
namespace {

constexpr Duration kConnectTimeout = 15s;
// How often prepare() starts over when the feed's release changes during a download.
constexpr int kMaxPasses = 3;
// Outside 0 to 100, so the first chunk is reported even if its percentage is 0.
constexpr std::uint8_t kNoPercentYet = 255;

bool matches(const CachedUpdate& cached, const Release& release) {
  // The notes count as well: a release whose text alone was edited no longer matches the cached
  // one.
  return release.same_release(cached.manifest.version, cached.manifest.signature,
                              cached.manifest.body);
}

CachedUpdateSummary summary_of(const Release& release) {
  // The size is 0 because the feed's answer does not tell it; it is known once the package is
  // downloaded.
  return {release.version, release.body, 0};
}

/// The package's request is stricter than HTTP: every header value is printable ASCII and tabs,
/// so that a session of other text is refused before anything is sent. The value may be a
/// secret, so only the name is told.
Result<> check_download_headers(const net::Headers& headers) {
  TRY(headers.check());
  for (const auto& [name, value] : headers) {
    if (!net::is_header_text(value)) return fail("invalid value of header " + name);
  }
  return {};
}

}  // namespace

Result<ReleaseFeed> Updates::feed(const std::optional<std::string>& auth_token) const {
  // The route is looked up on each call, so a change of route applies from the next operation. One
  // operation keeps the feed it built, and so its endpoints, to the end.
  std::optional<std::string> origin =
      options_.route_origin ? options_.route_origin() : std::nullopt;
  return ReleaseFeed::build(options_.feed, std::move(origin), auth_token);
}

Result<std::optional<Release>> Updates::ask(const ReleaseFeed& feed, std::stop_token stop) const {
  net::BlockingHttpClient client(options_.network);
  return feed.check(client, std::move(stop));
}

Result<std::optional<CachedUpdateSummary>> Updates::check(std::optional<std::string> auth_token,
                                                          std::stop_token stop) const {
  const ReleaseFeed releases = TRY(feed(auth_token));
  const auto release = TRY(prefixed("检查更新失败: ", ask(releases, std::move(stop))));
  if (!release) return std::nullopt;
  return summary_of(*release);
}

Result<std::optional<CachedUpdateSummary>> Updates::prepare(std::optional<std::string> auth_token,
                                                            std::stop_token stop) {
  // Held through the entire download, so status() and install() wait until it ends.
  std::lock_guard turn(cache_turn_);
  TRY(prefixed("无法创建更新缓存目录: ", platform::create_folders(cache_.folder())));
  const ReleaseFeed releases = TRY(feed(auth_token));

  for (int pass = 1; pass <= kMaxPasses; ++pass) {
    const auto release = TRY(prefixed("检查更新失败: ", ask(releases, stop)));
    if (!release) {
      // With nothing on offer, a package cached earlier is of no more use, and the cache is
      // emptied.
      cache_.remove_stale();
      return std::nullopt;
    }
    if (const auto cached = TRY(cache_.read()); cached && matches(*cached, *release)) {
      const auto verifier = load_update_verifier(options_.public_key, release->signature);
      // A matching manifest is not enough: the file on disk is verified again before the download
      // is skipped. If the key or signature does not load, the cache is dropped too, and
      // download() then returns the cause.
      if (verifier && verify_update_file(*verifier, cached->package_path)) return cached->summary();
      cache_.remove_stale();
    }

    const Download downloaded = TRY(download(*release, stop));
    // The feed may have moved on while the package was coming in. If it offered A before and B
    // now, A's file is discarded and the next pass starts by asking again; after three such passes
    // the method gives up.
    auto recheck = ask(releases, stop);
    if (!recheck) {
      discard_file(downloaded.file);
      return fail("下载完成后复核更新失败: " + recheck.error().message);
    }
    if (!*recheck) {
      discard_file(downloaded.file);
      cache_.remove_stale();
      return std::nullopt;
    }
    if ((*recheck)->same_release(*release)) {
      CacheManifest manifest{.version = release->version,
                             .body = release->body,
                             .signature = release->signature,
                             .file_name = package_file_name(release->version),
                             .size = downloaded.size};
      // Commit moves the part file into place and removes the cache's other files. Until then an
      // older cached package that did not match stays where it is.
      return TRY(cache_.commit(std::move(manifest), downloaded.file)).summary();
    }
    discard_file(downloaded.file);
  }
  return fail("发布版本变化过于频繁，请稍后重试");
}

Result<Updates::Download> Updates::download(const Release& release, std::stop_token stop) {
  TRY(prefixed("无法创建更新缓存目录: ", platform::create_folders(cache_.folder())));
  // Key, signature and algorithm are settled before any request, so a package that could not be
  // verified is not downloaded.
  const UpdateVerifier verifier = TRY(load_update_verifier(options_.public_key, release.signature));
  SignatureCheck signature = TRY(SignatureCheck::start(verifier));

  const Path part = temporary_cache_path(cache_.folder(), release.version, ".part");
  // Declared ahead of the cleanup, which captures it by reference. The cleanup runs first on every
  // early return and closes the file before deleting it.
  std::optional<platform::File> file;
  // Declared before the file, so that the file is closed before it goes.
  ScopeExit cleanup([&] {
    file.reset();
    discard_file(part);
  });
  file = TRY(prefixed("无法创建更新缓存文件: ", platform::File::create(part)));

  // A proxy choice that cannot be served gives no downloader, rather than a direct connection.
  if (options_.network.proxy_for) {
    if (auto proxy = options_.network.proxy_for(release.download_url); !proxy) {
      return fail("无法初始化更新下载器: " + proxy.error().message);
    }
  }
  if (auto checked = check_download_headers(release.headers); !checked) {
    return fail("更新下载请求头无效: " + checked.error().message);
  }
  net::Headers headers = release.headers;
  headers.set("User-Agent", "PELMORA/" + options_.feed.current_version);
  net::BlockingHttpClient client(options_.network);
  auto response =
      client.send({.url = release.download_url,
                   .headers = headers,
                   .limits = {.connect = kConnectTimeout, .read_idle = options_.download_idle},
                   // A package may move, but only to another HTTPS address.
                   .redirects = net::follow_https_redirects},
                  stop);
  if (!response) return fail("下载更新失败: " + response.error().chain());
  if (!response->ok()) return fail("下载更新失败: " + describe_status(response->status));
  const std::optional<std::uint64_t> total = response->content_length();
  // Refuses a declared size early, before the body is read. The loop repeats the test on the bytes
  // received, since the length may be absent.
  if (total && *total > kMaxPackageSize) return fail("更新包超过允许的最大大小");

  std::uint64_t received = 0;
  std::uint8_t last_percent = kNoPercentYet;
  report(release, 0, total, 0);
  for (;;) {
    const auto chunk = response->read();
    if (!chunk) return fail("读取更新下载流失败: " + chunk.error().chain());
    // An empty chunk is the end of the body, not a pause.
    if (chunk->empty()) break;
    received += chunk->size();
    if (received > kMaxPackageSize) return fail("更新包超过允许的最大大小");
    TRY(prefixed("写入更新缓存失败: ", file->write(*chunk)));
    // The digest sees the same bytes in the same order as the file, which spares a second reading
    // after the download.
    signature.update(*chunk);
    // Whole percent, rounded down: 1999 of 2000 bytes give 99. The min holds the result at 100 if
    // more arrives than was declared. With no length, or a length of 0, it stays 0 until the final
    // report.
    const auto percent = static_cast<std::uint8_t>(
        total && *total > 0 ? std::min(received, *total) * 100 / *total : 0);
    // Reports once per changed percentage instead of once per chunk.
    if (percent != last_percent) {
      last_percent = percent;
      report(release, received, total, percent);
    }
  }
  TRY(prefixed("同步更新缓存失败: ", file->flush()));
  file.reset();
  // Nothing is returned until this passes; on failure the cleanup deletes the part file.
  TRY(prefixed("更新包签名校验失败: ", signature.finish()));
  report(release, received, total, 100);
  // From here the part file belongs to the caller, which must commit or discard it.
  cleanup.dismiss();
  return Download{part, received};
}

void Updates::report(const Release& release, std::uint64_t downloaded,
                     std::optional<std::uint64_t> total, std::uint8_t percent) {
  events_.emit(kDownloadProgressEvent,
               UpdateDownloadProgress{release.version, downloaded, total, percent});
}

Result<std::optional<CachedUpdateSummary>> Updates::status() {
  std::lock_guard turn(cache_turn_);
  const auto cached = TRY(cache_.read());
  if (!cached) return std::nullopt;
  // Strictly newer: once 1.2.0 is running, a cached 1.2.0 is deleted here, as an older one would
  // be.
  if (SemanticVersion::of_release(cached->manifest.version) >
      SemanticVersion::of_release(options_.feed.current_version)) {
    return cached->summary();
  }
  cache_.remove_stale();
  return std::nullopt;
}

Result<UpdateInstallResult> Updates::install(std::optional<std::string> auth_token,
                                             std::string expected_version, std::stop_token stop) {
  std::lock_guard turn(cache_turn_);
  const auto cached = TRY(cache_.read());
  if (!cached) return UpdateInstallResult{false, true, std::nullopt};
  // The caller names the version it means to install; if the cache holds another, nothing is
  // installed and the cached version is handed back.
  if (cached->manifest.version != expected_version) {
    return UpdateInstallResult{false, true, cached->manifest.version};
  }

  const ReleaseFeed releases = TRY(feed(auth_token));
  // The token is given away here, so the steps after this request can no longer be stopped through
  // it.
  const auto release = TRY(prefixed("安装前检查更新失败: ", ask(releases, std::move(stop))));
  if (!release) {
    cache_.remove_stale();
    return UpdateInstallResult{false, true, std::nullopt};
  }
  // The cache is kept here: prepare() replaces it when it commits the new release.
  if (!matches(*cached, *release)) return UpdateInstallResult{false, true, release->version};

  // The bytes that are checked are the bytes that are installed: the file is read once.
  const std::string package =
      TRY(prefixed("读取更新缓存失败: ", read_file(cached->package_path, kMaxPackageSize)));
  // The file may have changed since read() compared its size, so the bytes in hand are measured
  // again. A mismatch empties the cache, and the next prepare() downloads anew.
  if (package.size() != cached->manifest.size) {
    cache_.remove_stale();
    return fail("更新缓存不完整，请重新下载");
  }
  const UpdateVerifier verifier =
      TRY(load_update_verifier(options_.public_key, release->signature));
  // Must come before the installer, which is handed this same buffer and not the path.
  TRY(verify_update_bytes(verifier, package));
  TRY(prefixed("安装更新失败: ", installer_.install(package)));
  // Reached only if the installer reported success; after a failure the package stays cached for
  // another try.
  cache_.remove_stale();
  return UpdateInstallResult{true, false, std::nullopt};
}

}  // namespace pelmora::updates
