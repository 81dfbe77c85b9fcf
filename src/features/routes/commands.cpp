/*
 * Binds the command names that the UI calls to methods of the route objects. Each list of argument
 * names follows the order of the method's parameters.
 */
#include "features/routes/commands.h"

namespace pelmora::routes {

void register_commands(ipc::Commands& commands, Routes& routes) {
  // The binding goes by position, so reordering the members of Routes changes what these names
  // mean.
  auto& [store, selector, fetcher, catalog] = routes;
  commands.sync("network_route_snapshot", store, &RouteStore::snapshot);
  commands.sync("network_route_is_dev", store.rules(), &RouteRules::is_development);
  commands.sync("configure_network_route", {"origin", "preferences", "expectedRevision"}, store,
                &RouteStore::configure);
  commands.sync("choose_network_route", {"samples", "manualId"}, selector,
                &RouteSelector::choose_network_route);
  commands.async("failover_network_route", {"failed"}, selector,
                 &RouteSelector::recover_network_route);
  // fetch() also takes a stop token after these six arguments; it has no name here because the UI
  // does not send it.
  commands.async("desktop_route_fetch",
                 {"url", "method", "headers", "body", "timeoutMs", "useActiveRoute"}, fetcher,
                 &RouteFetcher::fetch);
  commands.async("fetch_relay_route_catalog", {"source"}, catalog,
                 &CatalogSource::fetch_relay_route_catalog);
}

}  // namespace pelmora::routes
