#include "features/tessary/ownership.h"

#include "core/base/text.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {
namespace {

bool is_owner(std::string_view owner) {
  return owner == "idle" || owner == "tessary" || owner == "local_external" || owner == "unknown";
}

/// Nobody hands a thread from idle to an outside writer, and an unknown writer must be cleared
/// before this program takes the thread.
bool may_change(std::string_view from, std::string_view to) {
  return !(from == "idle" && to == "local_external") && !(from == "unknown" && to == "tessary");
}

}  // namespace

Result<TessaryOwnershipRecord> read_thread_ownership(StoreDb& db, std::string_view thread_id) {
  TRY(check_id("threadId", thread_id));
  auto [id, owner, generation, reason] =
      TRY((db.query_one<std::string, std::string, std::int64_t, std::optional<std::string>>(
          "读取 Tessary 会话所有权失败：",
          "SELECT thread_id, owner, owner_generation, owner_reason_code FROM tessary_threads "
          "WHERE thread_id=?1",
          thread_id)));
  return TessaryOwnershipRecord{std::move(id), std::move(owner), generation, std::move(reason)};
}

Result<TessaryOwnershipRecord> transition_ownership(StoreDb& db,
                                                    const TransitionOwnershipInput& input,
                                                    std::int64_t now) {
  TRY(check_id("threadId", input.thread_id));
  if (input.expected_generation < 0) return fail("owner generation 非法");
  if (!is_owner(input.owner)) return fail("owner 非法");
  const bool needs_reason = input.owner == "local_external" || input.owner == "unknown";
  if (needs_reason && (!input.reason_code || trim(*input.reason_code).empty())) {
    return fail("非空闲 owner 必须带原因码");
  }
  if (input.reason_code && (input.reason_code->empty() || input.reason_code->size() > 128)) {
    return fail("owner reasonCode 非法");
  }

  auto transaction = TRY(db.begin_immediate("开始所有权切换事务失败："));
  auto current = TRY(read_thread_ownership(db, input.thread_id));
  if (current.generation != input.expected_generation) return fail("owner_generation_conflict");
  if (current.owner == input.owner) {
    TRY(StoreDb::commit("提交所有权幂等读取失败：", transaction));
    return current;
  }
  if (!may_change(current.owner, input.owner)) {
    return fail("owner_transition_not_allowed:" + current.owner + "->" + input.owner);
  }
  const auto changed = TRY(
      db.execute("切换 Tessary 会话所有权失败：",
                 "UPDATE tessary_threads SET owner=?3, owner_generation=?4, owner_reason_code=?5, "
                 "updated_at=?6 WHERE thread_id=?1 AND owner_generation=?2",
                 input.thread_id, input.expected_generation, input.owner, current.generation + 1,
                 needs_reason ? input.reason_code : std::nullopt, now));
  if (changed != 1) return fail("owner_generation_conflict");
  auto moved = TRY(read_thread_ownership(db, input.thread_id));
  TRY(StoreDb::commit("提交 Tessary 会话所有权失败：", transaction));
  return moved;
}

}  // namespace pelmora::tessary
