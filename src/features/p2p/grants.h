#pragma once

// The phones that may connect, kept in the grants file. The web UI replaces them from the
// service's pairings; every incoming connection is checked against them after its handshake.

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/json/record.h"
#include "features/p2p/identity.h"

namespace pelmora::p2p {

struct PeerGrant {
  std::string endpoint_id;
  std::string label;
  std::uint64_t granted_at_ms = 0;

  static constexpr auto json =
      json::record("PeerGrant", json::field("endpoint_id", &PeerGrant::endpoint_id),
                   json::field("label", &PeerGrant::label),
                   json::field("granted_at_ms", &PeerGrant::granted_at_ms));
  bool operator==(const PeerGrant&) const = default;
};

struct GrantsFile {
  std::vector<PeerGrant> grants;

  static constexpr auto json =
      json::record("GrantsFile", json::field("grants", &GrantsFile::grants).defaulted());
};

enum class GrantCheck { NoGrants, NotAuthorized, Authorized };

/// The grant table, optionally bound to its file. Not thread-safe; `SharedGrants` locks it.
class Authorizer {
 public:
  explicit Authorizer(std::optional<Path> path = std::nullopt) : path_(std::move(path)) {}

  /// A missing file is an empty table bound to the path.
  static CoreResult<Authorizer> load(const Path& path);

  void reset() { grants_.clear(); }
  /// Adds or replaces the grant of `id`.
  void insert(const EndpointId& id, std::string label, std::uint64_t granted_at_ms);
  GrantCheck check(const EndpointId& id) const;
  /// Writes the table to its file, whole.
  CoreResult<> save() const;

  std::size_t size() const { return grants_.size(); }
  const std::map<std::string, PeerGrant>& grants() const { return grants_; }
  const std::optional<Path>& path() const { return path_; }

 private:
  std::optional<Path> path_;
  /// By the id's text as stored; ordered byte-wise.
  std::map<std::string, PeerGrant> grants_;
};

/// The running node's table, shared with its sessions behind a reader-writer lock. A writer holds
/// the lock across its save, so a check waits for a save that is under way. Thread-safe.
class SharedGrants {
 public:
  explicit SharedGrants(Authorizer authorizer) : authorizer_(std::move(authorizer)) {}

  std::size_t count() const;
  GrantCheck check(const EndpointId& id) const;
  /// Empties the table and saves it; the table stays empty if the save fails.
  CoreResult<> clear();
  /// Replaces every grant and saves. The file is loaded first and must be valid; on any failure
  /// the table and the file keep what they had.
  CoreResult<> replace(const std::vector<PeerGrant>& grants);

 private:
  mutable std::shared_mutex lock_;
  Authorizer authorizer_;
};

}  // namespace pelmora::p2p
