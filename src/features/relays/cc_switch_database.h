#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite.h"

namespace pelmora::relays {

struct CcSwitchProvider {
  std::string id;
  std::string name;
  std::optional<std::string> api_key;
  /// Empty when it has none but on this machine, which would be some tool's local proxy.
  std::string base_url;
};

/// The Codex providers that cc-switch, another tool, has saved. Its database is only read, and
/// never waited for. What cannot be read of one provider is absent.
class CcSwitchDatabase {
 public:
  /// The file, if there is one.
  static std::optional<Path> locate(const Path& home);
  static Result<CcSwitchDatabase> open(const Path& path);

  Result<std::vector<CcSwitchProvider>> providers();
  std::optional<std::string> api_key(std::string_view id);
  std::optional<std::string> website_url(std::string_view id);

 private:
  explicit CcSwitchDatabase(sqlite::Database database) : database_(std::move(database)) {}

  std::optional<std::string> first_importable_endpoint(std::string_view id);
  std::optional<std::string> query_text(std::string_view sql, std::string_view id);

  sqlite::Database database_;
};

}  // namespace pelmora::relays
