#include "features/accounts/account_store.h"

#include <algorithm>

#include "core/base/log.h"
#include "features/relays/sign_in.h"

namespace pelmora::accounts {
namespace {

Account* find_stored(AccountFile& file, std::string_view owner, std::string_view id) {
  const auto found = std::ranges::find_if(file.accounts, [&](const Account& account) {
    return account.owner == owner && account.id == id;
  });
  return found == file.accounts.end() ? nullptr : &*found;
}

}  // namespace

AccountStore::AccountStore(Path path, const SecretSealer& sealer, AccountFile file)
    : file_(std::move(path), {.access = Access::OwnerOnly, .style = json::Style::Compact}),
      sealer_(sealer),
      data_(std::move(file)) {}

Result<std::unique_ptr<AccountStore>> AccountStore::load(const Path& data_folder,
                                                         const SecretSealer& sealer) {
  const Path path = data_folder / "provider-oauth.json";
  const StateFile file(path);
  auto loaded = file.load_or_default<AccountFile>();
  if (!loaded) {
    log_line(fmt::format("provider oauth store load failed: {}", loaded.error().message));
    return fail(std::string(loaded.error().kind == LoadError::Kind::Unreadable ? kSaveFailed
                                                                               : kFileDamaged));
  }
  return std::unique_ptr<AccountStore>(new AccountStore(path, sealer, std::move(*loaded)));
}

Result<Account> AccountStore::opened(const Account& stored) const {
  Account account = stored;
  for (std::string* token :
       {&account.access_token, &account.refresh_token, &account.github_token}) {
    auto plain = sealer_.unseal(*token);
    if (!plain) {
      log_line(fmt::format("provider oauth token unseal failed: {}", plain.error().message));
      return fail(std::string(kReloginNeeded));
    }
    *token = std::move(*plain);
  }
  return account;
}

Result<Account> AccountStore::sealed(const Account& plain) const {
  Account account = plain;
  for (std::string* token :
       {&account.access_token, &account.refresh_token, &account.github_token}) {
    if (SecretSealer::is_sealed(*token)) continue;
    auto protected_token = sealer_.seal(*token);
    if (!protected_token) {
      log_line(
          fmt::format("provider oauth token seal failed: {}", protected_token.error().message));
      return fail(std::string(kSaveFailed));
    }
    *token = std::move(*protected_token);
  }
  return account;
}

Result<Account> AccountStore::find(std::string_view owner, const Binding& binding) const {
  return opened(TRY(find_as_stored(owner, binding)));
}

Result<Account> AccountStore::find_as_stored(std::string_view owner, const Binding& binding) const {
  if (binding.provider != Provider::ChatGpt) return fail(std::string(relays::kProviderUnsupported));
  std::lock_guard lock(mutex_);
  for (const Account& account : data_.accounts) {
    if (account.owner == owner && account.id == binding.account_id &&
        account.provider == Provider::ChatGpt) {
      return account;
    }
  }
  return fail(std::string(kReloginNeeded));
}

Result<Account> AccountStore::replace(const Account& current, const Account& updated) {
  const Account sealed_update = TRY(sealed(updated));
  std::lock_guard lock(mutex_);
  Account* stored = find_stored(data_, current.owner, current.id);
  if (!stored) return fail(std::string(kReloginNeeded));
  if (stored->generation != current.generation) return opened(*stored);
  *stored = sealed_update;
  changed_ = true;
  TRY(save_locked());
  return updated;
}

Result<> AccountStore::put(const Account& account) {
  const Account sealed_account = TRY(sealed(account));
  std::lock_guard lock(mutex_);
  if (Account* stored = find_stored(data_, account.owner, account.id)) {
    *stored = sealed_account;
  } else {
    data_.accounts.push_back(sealed_account);
  }
  changed_ = true;
  return save_locked();
}

Result<> AccountStore::remove(std::string_view owner, std::string_view account_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(data_.accounts, [&](const Account& account) {
    return account.owner == owner && account.id == account_id;
  });
  if (const auto found = data_.pending_resets.find(std::string(account_id));
      found != data_.pending_resets.end()) {
    data_.pending_resets.erase(found);
  }
  forget_others_locked();
  changed_ = true;
  return save_locked();
}

Result<> AccountStore::prune(std::span<const relays::OwnedBinding> in_use) {
  std::lock_guard lock(mutex_);
  const std::size_t before = data_.accounts.size();
  std::erase_if(data_.accounts, [&](const Account& account) {
    return std::ranges::none_of(in_use, [&](const relays::OwnedBinding& used) {
      return used.owner == account.owner && used.binding.account_id == account.id &&
             used.binding.provider == account.provider;
    });
  });
  std::erase_if(data_.pending_resets, [&](const auto& entry) {
    return std::ranges::none_of(data_.accounts,
                                [&](const Account& account) { return account.id == entry.first; });
  });
  forget_others_locked();
  if (data_.accounts.size() != before) changed_ = true;
  return changed_ ? save_locked() : Result<>{};
}

Result<> AccountStore::save_if_changed() {
  std::lock_guard lock(mutex_);
  return changed_ ? save_locked() : Result<>{};
}

std::vector<Account> AccountStore::accounts() const {
  std::lock_guard lock(mutex_);
  return data_.accounts;
}

std::optional<PendingReset> AccountStore::pending_reset(std::string_view account_id) const {
  std::lock_guard lock(mutex_);
  const auto found = data_.pending_resets.find(std::string(account_id));
  if (found == data_.pending_resets.end()) return std::nullopt;
  return found->second;
}

Result<> AccountStore::edit(const std::function<Result<>(AccountFile&)>& change) {
  std::lock_guard lock(mutex_);
  TRY(change(data_));
  changed_ = true;
  return save_locked();
}

void AccountStore::forget_others_locked() {
  if (!forget_) return;
  std::vector<std::string> remaining;
  for (const Account& account : data_.accounts) remaining.push_back(account.id);
  forget_(remaining);
}

Result<> AccountStore::save_locked() {
  // Plain tokens of an older file are sealed by the first save.
  for (Account& account : data_.accounts) account = TRY(sealed(account));
  if (const auto saved = file_.save(data_); !saved) {
    log_line(fmt::format("provider oauth store save failed: {}", saved.error().message));
    return fail(std::string(kSaveFailed));
  }
  changed_ = false;
  return {};
}

}  // namespace pelmora::accounts
