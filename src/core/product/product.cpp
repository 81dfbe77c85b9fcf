#include "core/product/product.h"

#include "built_in_settings.h"
#include "core/json/json.h"
#include "core/store/files.h"

namespace pelmora {
namespace {

void lay_over(json::Value& below, const json::Value& above) {
  if (!below.as_object() || !above.as_object()) {
    below = above;
    return;
  }
  for (const auto& [key, value] : *above.as_object()) lay_over((*below.as_object())[key], value);
}

Result<Product> read_development_product(const platform::Environment& environment) {
  json::Value settings = TRY(json::parse(kReleaseSettings));
  lay_over(settings, TRY(json::parse(kDevelopmentSettings)));
  if (const auto file = environment.get_path("PELMORA_PRODUCT_FILE")) {
    lay_over(settings, TRY(json::parse(TRY(read_file(*file)))));
  }
  Product product = TRY(json::from_value<Product>(settings));
  if (!product.identifier.ends_with(".dev")) return fail(R"(the identifier must end in ".dev")");
  product.development = true;
  return product;
}

Result<Product> read_release_product() {
  Product product = TRY(json::parse<Product>(kReleaseSettings));
  product.development = false;
  product.test_ca_file.reset();
  product.codex_app_stand_in.reset();
  return product;
}

}  // namespace

std::optional<Path> Product::test_ca_path() const {
  if (!test_ca_file) return std::nullopt;
  return to_path(*test_ca_file);
}

Result<Product> load_product(Identity identity, const platform::Environment& environment) {
  return prefixed("invalid product settings: ", identity == Identity::Development
                                                    ? read_development_product(environment)
                                                    : read_release_product());
}

net::Headers client_identity_headers(const Product& product) {
  return {
      {std::string(kClientHeader), std::string(kDesktopClient)},
      {"x-pelmora-client-version", product.version},
      {"x-pelmora-client-channel", "web"},
      // On Linux too: it is the one desktop platform that the service knows.
      {"x-pelmora-client-platform", "windows"},
  };
}

}  // namespace pelmora
