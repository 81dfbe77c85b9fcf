/*
 * Steps a bound statement to its end, then reads the connection's change count.
 */
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

Result<std::int64_t> StoreDb::finish(sqlite::Statement& statement) {
  Kept kept{statement};
  for (bool more = true; more;) more = TRY(statement.step());
  return database_.changes();
}

}  // namespace pelmora::tessary
