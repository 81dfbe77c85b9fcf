/*
 * Loads the product first, because its identifier is needed to locate the folders; a failure of
 * either is returned.
 */
#include "app/setup.h"

namespace pelmora {

Result<Setup> Setup::load(Identity identity, platform::Environment environment) {
  Product product = TRY(load_product(identity, environment));
  platform::Folders folders = TRY(platform::locate_folders(environment, product.identifier));
  return Setup{std::move(product), std::move(environment), std::move(folders)};
}

}  // namespace pelmora
