/*
 * Ties four command names to methods of one HostService: start and stop are registered as
 * asynchronous, the project list and the billing scope as synchronous.
 */
#include "features/tessary/host/commands.h"

namespace pelmora::tessary::host {

void register_host_commands(ipc::Commands& commands, HostService& service) {
  commands.async("tessary_host_start", {"input"}, service, &HostService::start);
  commands.async("tessary_host_stop", service, &HostService::stop);
  commands.sync("tessary_host_projects", {"projects"}, service, &HostService::set_projects);
  commands.sync("tessary_host_billing_scope", {"billingScopeId"}, service,
                &HostService::set_billing_scope);
}

}  // namespace pelmora::tessary::host
