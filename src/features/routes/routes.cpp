#include "features/routes/routes.h"

namespace pelmora::routes {

Routes::Routes(const Product& product, const Path& data_folder, const net::NetworkAccess& network,
               const Clock& clock, ipc::EventSink& events)
    : store(data_folder,
            product.development ? RouteRules::development(product.service.development_host)
                                : RouteRules::release(),
            events),
      selector(store, network, clock),
      fetcher(store, network),
      catalog({product.service.site_origin, product.service.storage_origin}, store.rules(),
              network) {}

}  // namespace pelmora::routes
