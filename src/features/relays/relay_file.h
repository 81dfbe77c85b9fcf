#pragma once

#include <mutex>
#include <string_view>

#include "core/store/secret_sealer.h"
#include "core/store/state_file.h"
#include "features/relays/records.h"

namespace pelmora::relays {

/// "custom-relay.json": owner-only, read anew for every operation, and never overwritten when it
/// cannot be read. Thread-safe, and reading takes no lock.
///
/// A key is sealed when it is first written and opened only when it is asked for. So one that
/// cannot be opened now survives every other change, and troubles no other service.
class RelayFile {
 public:
  /// The loaded store, and the lock under which nobody else changes it. That lock comes before any
  /// lock of the accounts. Without `commit` nothing is written.
  class Transaction {
   public:
    CustomRelayStore& store() { return store_; }
    Result<> commit() { return file_.save(store_); }

   private:
    friend class RelayFile;
    Transaction(RelayFile& file, std::unique_lock<std::mutex> lock, CustomRelayStore store)
        : file_(file), lock_(std::move(lock)), store_(std::move(store)) {}

    RelayFile& file_;
    std::unique_lock<std::mutex> lock_;
    CustomRelayStore store_;
  };

  RelayFile(const Path& data_folder, const SecretSealer& sealer);

  /// The keys stay as they are stored. A missing file is an empty store.
  Result<CustomRelayStore> load() const;

  /// One service, with its key in the clear.
  Result<CustomRelayService> find_custom_relay_service(std::string_view owner,
                                                       std::string_view id) const;

  Result<Transaction> begin();

 private:
  Result<> save(CustomRelayStore store);

  const StateFile file_;
  const SecretSealer& sealer_;
  std::mutex mutex_;
};

}  // namespace pelmora::relays
