#include "features/workbuddy/commands.h"

namespace pelmora::workbuddy {

void register_commands(ipc::Commands& commands, WorkBuddy& workbuddy) {
  commands.async("workbuddy_session", {"ownerUserId", "sessionToken"}, workbuddy,
                 &WorkBuddy::session);
  commands.async("workbuddy_status", {"ownerUserId", "configDirectory"}, workbuddy,
                 &WorkBuddy::status);
  commands.async("workbuddy_apply",
                 {"ownerUserId", "configDirectory", "expectedRevision", "models"}, workbuddy,
                 &WorkBuddy::apply);
  commands.async("workbuddy_remove", {"ownerUserId", "configDirectory", "expectedRevision"},
                 workbuddy, &WorkBuddy::remove);
  commands.async("workbuddy_models", {"ownerUserId", "providerId"}, workbuddy, &WorkBuddy::models);
  commands.async("workbuddy_probe", {"ownerUserId", "model"}, workbuddy, &WorkBuddy::probe);
}

}  // namespace pelmora::workbuddy
