/*
 * Declares the one call that makes a SkillHub reachable through ipc::Commands.
 */
#pragma once

#include "core/ipc/commands.h"
#include "features/skills/skill_hub.h"

namespace pelmora::skills {

void register_commands(ipc::Commands& commands, SkillHub& hub);

}  // namespace pelmora::skills
