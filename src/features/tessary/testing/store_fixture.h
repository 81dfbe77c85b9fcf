#pragma once

#include <string>
#include <string_view>

#include "features/tessary/records.h"
#include "features/tessary/schema.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::tessary {

/// A new store in a temporary folder, and turns to put into it.
class StoreFixture {
 public:
  StoreFixture() : db(must(open_tessary_store(dir / "tessary" / "tessary.sqlite"))) {}

  /// A turn of `thread` in workspace "w", with the client id `client`.
  static AcceptTurnInput turn(std::string_view client, std::string_view thread = "t1");

  /// Accepts the turn and gives its operation id.
  std::string accept(std::string_view client, std::string_view thread = "t1");

  /// Sets columns of one operation directly, as a run would have left them.
  void set_operation(std::string_view operation_id, std::string_view state,
                     std::string_view effect = "none");

  std::string text(std::string_view sql);

  TempDir dir;
  StoreDb db;
  std::int64_t now = 1'000;
};

}  // namespace pelmora::tessary
