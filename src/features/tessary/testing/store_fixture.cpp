/*
 * Fills a store through the real accept_turn, so the rows a test starts from are those an accepted
 * turn leaves. Single values are then changed or read with plain SQL.
 */
#include "features/tessary/testing/store_fixture.h"

#include "features/tessary/operations.h"

namespace pelmora::tessary {

AcceptTurnInput StoreFixture::turn(std::string_view client, std::string_view thread) {
  AcceptTurnInput input;
  input.client_operation_id = client;
  input.device_id = "phone";
  input.thread_id = thread;
  input.project_id = "p";
  input.workspace_id = "w";
  input.workspace_kind = "shared_local";
  input.root_ref = "/home/user/project";
  input.runtime_cwd = "/home/user/project";
  input.billing_scope_id = "b";
  input.prompt = "hello";
  return input;
}

std::string StoreFixture::accept(std::string_view client, std::string_view thread) {
  const std::string id = "op-" + std::string(client);
  // The clock steps before the call, so the first turn is accepted at 1001. accept("c1") gives
  // operation "op-c1", and thread "t1" gets epoch "epoch-t1".
  must(accept_turn(db, turn(client, thread), id, "epoch-" + std::string(thread), ++now));
  return id;
}

void StoreFixture::set_operation(std::string_view operation_id, std::string_view state,
                                 std::string_view effect) {
  // An unknown operation id matches no row, which SQL does not treat as an error.
  must(db.execute("",
                  "UPDATE tessary_operations SET state=?2, effect_state=?3 WHERE "
                  "operation_id=?1",
                  operation_id, state, effect));
}

std::string StoreFixture::text(std::string_view sql) {
  return must(db.query_one<std::string>("", sql));
}

}  // namespace pelmora::tessary
