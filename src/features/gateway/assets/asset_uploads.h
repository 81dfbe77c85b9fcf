#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/clock.h"
#include "core/base/worker_pool.h"
#include "core/net/client_request.h"
#include "core/net/http_client.h"
#include "core/net/task.h"
#include "features/gateway/routing/upstreams.h"

namespace pelmora::gateway {

/// A turn's body once its inline assets point to uploads, and what that moved.
struct ProcessedAssets {
  /// The body as received when nothing was replaced.
  net::SharedBytes body;
  /// The assets' decoded sizes, and the sizes that were uploaded for them.
  std::uint64_t asset_bytes = 0;
  std::uint64_t asset_bytes_after = 0;
  std::uint32_t images = 0;
  std::uint32_t files = 0;
};

/// The URLs of what was uploaded, by service, key and asset, so that an asset that a tool resends
/// with every turn goes up once. Thread-safe.
class UploadCache {
 public:
  struct Entry {
    std::string url;
    std::uint64_t uploaded_bytes = 0;
    /// When the URL was made, in milliseconds since 1970.
    std::uint64_t created_ms = 0;
  };

  std::optional<Entry> lookup(const std::string& key, std::uint64_t now_ms) const;
  void store(const std::string& key, Entry entry, std::uint64_t now_ms);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

/// When the service made an upload's URL: the number after its last "_", or else `now_ms`.
std::uint64_t upload_url_timestamp(std::string_view url, std::uint64_t now_ms);

/// Uploads the inline images and files of model turns to the service, and puts their URLs in the
/// body. It belongs to one event loop.
class AssetUploader {
 public:
  AssetUploader(net::EventLoop& loop, net::NetworkAccess network, UploadCache& cache,
                WorkerPool& pool, const Clock& clock)
      : client_(loop, std::move(network)), cache_(cache), pool_(pool), clock_(clock) {}

  /// Never fails: an asset that cannot be uploaded stays inline, and a body that is no JSON stays
  /// as it is. Assets go up one at a time; decoding, images and the body's rewrite are done on
  /// `pool`.
  Task<ProcessedAssets> process(net::SharedBytes body, const ProxyUpstreamConfig& upstream,
                                bool images_enabled, bool files_enabled);

 private:
  enum class Upload { Done, Failed, RateLimited };
  struct Uploaded {
    Upload outcome = Upload::Failed;
    std::string url;
    std::uint64_t size = 0;
  };

  Task<Uploaded> upload(std::string bytes, std::string format, std::string md5_hex, bool is_image,
                        const std::string& service_base, const std::string& api_key);

  net::HttpClient client_;
  UploadCache& cache_;
  WorkerPool& pool_;
  const Clock& clock_;
};

}  // namespace pelmora::gateway
