#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/secret_sealer.h"
#include "core/store/state_file.h"
#include "features/accounts/records.h"
#include "features/relays/relay_list.h"

namespace pelmora::accounts {

inline constexpr std::string_view kReloginNeeded =
    "账号授权已失效，请在 Pelmora Switch 中重新登录该账号。";
inline constexpr std::string_view kSaveFailed =
    "无法保存账号授权，请检查磁盘空间和文件权限后重试。";
inline constexpr std::string_view kFileDamaged = "无法读取账号授权文件，请检查文件是否损坏。";

/// The signed-in accounts of every owner: "provider-oauth.json", owner-only, loaded once and then
/// only written. Its tokens are sealed on disk. A token that cannot be unsealed now stays as it is
/// stored and makes only its own account unusable, until that account is signed in again.
/// Thread-safe; its lock is held for memory work and saves, never across the network.
class AccountStore {
 public:
  /// A missing file is an empty store, and nothing is written until the first change. A file that
  /// cannot be read or parsed is a failure, and is left alone.
  static Result<std::unique_ptr<AccountStore>> load(const Path& data_folder,
                                                    const SecretSealer& sealer);

  /// Called with the ids that remain after accounts were removed, under the store's lock, so that
  /// caches of other parts forget the others. Set it before the store is shared.
  void on_removed(std::function<void(std::span<const std::string> remaining)> forget) {
    forget_ = std::move(forget);
  }

  /// A copy, with its tokens in the clear. Only ChatGPT accounts are found.
  Result<Account> find(std::string_view owner, const Binding& binding) const;

  /// As `find`, but with the tokens as they are stored, so that an account whose tokens cannot be
  /// opened now is found too; for what needs no token, such as the identity that a new sign-in
  /// must match.
  Result<Account> find_as_stored(std::string_view owner, const Binding& binding) const;

  /// Puts `updated` in the place of the account that `current` was copied from, if nobody changed
  /// that account meanwhile. Otherwise gives the account as it is stored now.
  Result<Account> replace(const Account& current, const Account& updated);

  /// Replaces the owner's account with the same id, or appends it, and saves.
  Result<> put(const Account& account);

  /// Forgets the account with its pending reset. An unknown one is no failure.
  Result<> remove(std::string_view owner, std::string_view account_id);

  /// Keeps only the accounts that some binding names, with its owner and provider.
  Result<> prune(std::span<const relays::OwnedBinding> in_use);

  /// Saves changes that an earlier save could not write.
  Result<> save_if_changed();

  /// Every account as stored, tokens sealed; for scans that need no token.
  std::vector<Account> accounts() const;

  std::optional<PendingReset> pending_reset(std::string_view account_id) const;

  /// Runs `change` on the file's record under the lock. If it succeeds, the change is saved; if
  /// the save fails, it stays in memory to be written by the next save.
  Result<> edit(const std::function<Result<>(AccountFile&)>& change);

 private:
  AccountStore(Path path, const SecretSealer& sealer, AccountFile file);

  Result<> save_locked();
  Result<Account> opened(const Account& stored) const;
  Result<Account> sealed(const Account& plain) const;
  void forget_others_locked();

  const StateFile file_;
  const SecretSealer& sealer_;
  std::function<void(std::span<const std::string>)> forget_;
  mutable std::mutex mutex_;
  AccountFile data_;
  bool changed_ = false;
};

}  // namespace pelmora::accounts
