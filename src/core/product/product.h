#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/json/record.h"
#include "core/net/headers.h"
#include "core/platform/environment.h"

namespace pelmora {

enum class Identity { Release, Development };

/// What the UI's content security policy lets it reach beyond the application itself.
struct PageSources {
  std::vector<std::string> images;
  /// For requests and WebSockets.
  std::vector<std::string> connections;

  static constexpr auto json = record("PageSources", field("images", &PageSources::images),
                                      field("connections", &PageSources::connections))
                                   .refusing_unknown_keys();
};

/// What a deployer decides: every host, address, public key and client id. The values are compiled
/// in from config/, and the shell hands this record to the UI.
struct Product {
  std::string name;
  std::string version;
  /// Names the data folder. The development identity's ends in ".dev".
  std::string identifier;
  /// Follows from the identity; no settings file can change it.
  bool development = false;
  /// Development only: a PEM file of test CAs that are trusted beside the system's.
  std::optional<std::string> test_ca_file;
  PageSources page_sources;

  static constexpr auto json =
      record("Product", field("name", &Product::name), field("version", &Product::version),
             field("identifier", &Product::identifier),
             field("development", &Product::development).defaulted(),
             field("testCaFile", &Product::test_ca_file),
             field("pageSources", &Product::page_sources))
          .refusing_unknown_keys();
};

/// The release identity has the settings of config/release.json and nothing else. The development
/// identity lays config/development.json over them, and then the file that PELMORA_PRODUCT_FILE
/// names: objects are merged, and any other value replaces the one below.
Result<Product> load_product(Identity identity, const platform::Environment& environment);

inline constexpr std::string_view kClientHeader = "x-pelmora-client";
inline constexpr std::string_view kDesktopClient = "desktop";

/// The four headers by which the service knows this program, `kClientHeader` first.
net::Headers client_identity_headers(const Product& product);

}  // namespace pelmora
