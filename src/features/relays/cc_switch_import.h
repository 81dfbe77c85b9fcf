#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/relays/relay_file.h"

namespace pelmora::relays {

struct CcSwitchCandidate {
  std::string id;
  std::string name;
  std::string base_url;
  bool has_api_key = false;
  /// Why it cannot be imported.
  std::optional<std::string> blocked;
  /// What is wrong with the address, which the user can still edit.
  std::optional<std::string> note;

  static constexpr auto json = record(
      "CcSwitchCandidate", field("id", &CcSwitchCandidate::id),
      field("name", &CcSwitchCandidate::name), field("baseUrl", &CcSwitchCandidate::base_url),
      field("hasApiKey", &CcSwitchCandidate::has_api_key),
      field("blocked", &CcSwitchCandidate::blocked), field("note", &CcSwitchCandidate::note));
};

struct CcSwitchScanResult {
  bool installed = false;
  std::vector<CcSwitchCandidate> candidates;
  /// Why an installed cc-switch gave no candidate.
  std::optional<std::string> message;

  static constexpr auto json =
      record("CcSwitchScanResult", field("installed", &CcSwitchScanResult::installed),
             field("candidates", &CcSwitchScanResult::candidates),
             field("message", &CcSwitchScanResult::message));
};

/// A candidate that the user chose.
struct CcSwitchImportItem {
  std::string id;
  std::string name;
  std::string base_url;

  static constexpr auto json = record("CcSwitchImportItem", field("id", &CcSwitchImportItem::id),
                                      field("name", &CcSwitchImportItem::name).defaulted(),
                                      field("baseUrl", &CcSwitchImportItem::base_url));
};

struct CcSwitchSkipped {
  std::string name;
  std::string reason;

  static constexpr auto json = record("CcSwitchSkipped", field("name", &CcSwitchSkipped::name),
                                      field("reason", &CcSwitchSkipped::reason));
};

struct CcSwitchImportResult {
  std::uint64_t imported = 0;
  std::vector<CcSwitchSkipped> skipped;
  CustomRelaySummary summary;

  static constexpr auto json =
      record("CcSwitchImportResult", field("imported", &CcSwitchImportResult::imported),
             field("skipped", &CcSwitchImportResult::skipped),
             field("summary", &CcSwitchImportResult::summary));
};

/// Makes relay services of cc-switch's Codex providers. Their keys go from its database to our
/// file without passing the UI. Thread-safe.
class CcSwitchImport {
 public:
  CcSwitchImport(Path home, RelayFile& file) : home_(std::move(home)), file_(file) {}

  CcSwitchScanResult scan() const;

  /// An item that cannot be imported is skipped, and the others are saved together.
  Result<CcSwitchImportResult> import_providers(std::string_view owner_user_id,
                                                const std::vector<CcSwitchImportItem>& items);

 private:
  const Path home_;
  RelayFile& file_;
};

}  // namespace pelmora::relays
