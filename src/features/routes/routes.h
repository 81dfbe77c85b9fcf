#pragma once

#include "core/product/product.h"
#include "features/routes/catalog_source.h"
#include "features/routes/route_fetch.h"
#include "features/routes/route_selector.h"
#include "features/routes/route_store.h"

namespace pelmora::routes {

/// The service can be reached under several origins. This feature knows which one is in use, moves
/// on when it fails, and carries the UI's calls over it.
struct Routes {
  Routes(const Product& product, const Path& data_folder, const net::NetworkAccess& network,
         const Clock& clock, ipc::EventSink& events);

  RouteStore store;
  RouteSelector selector;
  RouteFetcher fetcher;
  CatalogSource catalog;
};

}  // namespace pelmora::routes
