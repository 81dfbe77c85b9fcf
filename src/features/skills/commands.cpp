/*
 * Binds command names, with the names of their arguments, to methods of SkillHub. Callers use
 * these strings, so renaming one here means renaming it there too.
 */
#include "features/skills/commands.h"

namespace pelmora::skills {

// `hub` is passed by reference and must stay alive for as long as the commands can be called.
void register_commands(ipc::Commands& commands, SkillHub& hub) {
  commands.async("skill_hub_categories", hub, &SkillHub::categories);
  commands.async("skill_hub_catalog", {"query"}, hub, &SkillHub::catalog);
  commands.async("skill_hub_package_info", {"slug", "version"}, hub, &SkillHub::package_info);
  commands.async("install_skill_hub_skill", {"request"}, hub, &SkillHub::install);
  commands.sync("skill_hub_status", {"catalog"}, hub, &SkillHub::status);
  commands.async("skill_hub_installed", hub, &SkillHub::installed);
  commands.sync("set_skill_hub_skill_enabled", {"id", "enabled"}, hub, &SkillHub::set_enabled);
  commands.sync("remove_skill_hub_skill", {"id"}, hub, &SkillHub::remove);
  commands.sync("skill_hub_backups", hub, &SkillHub::backups);
  commands.sync("restore_skill_hub_backup", {"backupId"}, hub, &SkillHub::restore_backup);
  commands.sync("delete_skill_hub_backup", {"backupId"}, hub, &SkillHub::delete_backup);
}

}  // namespace pelmora::skills
