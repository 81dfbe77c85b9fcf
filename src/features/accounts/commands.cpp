#include "features/accounts/commands.h"

namespace pelmora::accounts {

void register_commands(ipc::Commands& commands, Accounts& accounts) {
  commands.async("start_provider_oauth", {"ownerUserId", "provider", "name", "serviceId"}, accounts,
                 &Accounts::start_sign_in);
  commands.async("poll_provider_oauth", {"ownerUserId", "loginId"}, accounts,
                 &Accounts::poll_sign_in);
  commands.async("cancel_provider_oauth", {"ownerUserId", "loginId"}, accounts,
                 &Accounts::cancel_sign_in);
  commands.async("provider_oauth_status", {"ownerUserId", "serviceId", "refreshToken"}, accounts,
                 &Accounts::status);
  commands.async("provider_oauth_quota", {"ownerUserId", "serviceId", "force"}, accounts,
                 &Accounts::quota);
  commands.async("reset_provider_oauth_quota",
                 {"ownerUserId", "serviceId", "requestId", "confirmation"}, accounts,
                 &Accounts::reset_quota);
}

}  // namespace pelmora::accounts
