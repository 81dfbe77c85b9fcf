/*
 * Decides whether a Tessary message is well formed and builds outgoing ones under the same rules.
 * Small predicates on JSON values are combined into one rule per message type, kept in a table
 * that check_message consults after it has checked the envelope. Text input is parsed first and
 * then takes the same path, and build_message runs its own result through it before handing it
 * out. A refusal carries a code and a text. A second table maps error codes to the sentence for
 * the user and to whether a retry makes sense. Both tables are built on first use and only read
 * afterwards.
 */
#include "features/tessary/host/protocol.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>

#include "core/base/text.h"
#include "core/json/json.h"

namespace pelmora::tessary::host {
namespace {

using json::Value;
using Rule = std::function<bool(const Value&)>;

// 9007199254740991, the largest whole number up to which a double holds every integer exactly. A
// larger count could change on its way through a reader that keeps numbers as doubles.
constexpr std::uint64_t kMaxCount = (1ull << 53) - 1;

// Reads a non-negative whole number however the JSON spelled it: 3 and 3.0 both give 3, while -1,
// 3.5, text and anything above kMaxCount give nothing.
std::optional<std::uint64_t> count_of(const Value& value) {
  if (auto number = value.as_u64()) {
    if (*number <= kMaxCount) return number;
    return std::nullopt;
  }
  // An integer that did not read as unsigned is negative, so it is refused before the reading as a
  // double.
  if (value.as_i64()) return std::nullopt;
  const auto number = value.as_double();
  // The range is tested before the cast below, since converting a double that does not fit the
  // integer type is undefined. NaN passes both comparisons but differs from its own truncation, so
  // it is refused as well.
  if (!number || *number < 0 || *number > static_cast<double>(kMaxCount) ||
      std::trunc(*number) != *number) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(*number);
}

// Accepts text that is not blank and has at most limit UTF-16 units. Trimming serves just the
// blank test: surrounding spaces count towards the length.
bool id_text(const Value& value, std::size_t limit = 512) {
  const auto text = value.as_string();
  return text && !trim(*text).empty() && utf16_length(*text) <= limit;
}
Rule id_text_of(std::size_t limit) {
  return [limit](const Value& value) { return id_text(value, limit); };
}
bool is_count(const Value& value) {
  return count_of(value).has_value();
}
bool is_positive(const Value& value) {
  const auto number = count_of(value);
  return number && *number >= 1;
}
bool is_bool(const Value& value) {
  return value.as_bool().has_value();
}
bool is_object(const Value& value) {
  return value.as_object() != nullptr;
}
// The choices are copied into the rule because the storage behind an initializer list ends with
// the call, while the rule lives on. Matching is exact, including case.
Rule one_of(std::initializer_list<std::string_view> choices) {
  std::vector<std::string> kept(choices.begin(), choices.end());
  return [kept](const Value& value) {
    const auto text = value.as_string();
    if (!text) return false;
    for (const auto& choice : kept) {
      if (*text == choice) return true;
    }
    return false;
  };
}
// The size is compared before any element is looked at, so an overlong array costs no element
// checks. An empty array passes, and one bad element refuses the whole array.
Rule array_of(std::size_t limit, Rule element) {
  return [limit, element](const Value& value) {
    const auto* items = value.as_array();
    if (!items || items->size() > limit) return false;
    for (const auto& item : *items) {
      if (!element(item)) return false;
    }
    return true;
  };
}
Rule id_list(std::size_t limit = 128) {
  return array_of(limit, id_text_of(512));
}

// The three field helpers differ on a missing key and on null. This one refuses a missing key and
// leaves null to the rule, which the text, count and bool rules refuse.
bool required(const Value& body, std::string_view key, const Rule& rule) {
  const auto* field = body.find(key);
  return field && rule(*field);
}
// A missing key passes, but a present null still goes to the rule. A sender therefore has to leave
// out a threadId it does not have, not write it as null.
bool optional(const Value& body, std::string_view key, const Rule& rule) {
  const auto* field = body.find(key);
  return !field || rule(*field);
}
// The key must be there, though its value may be null: "latestOperation": null passes, and an
// entry without latestOperation does not.
bool nullable(const Value& body, std::string_view key, const Rule& rule) {
  const auto* field = body.find(key);
  return field && (field->is_null() || rule(*field));
}
// True when each key is present with non-blank text of at most 512 units.
bool ids(const Value& body, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    if (!required(body, key, id_text_of(512))) return false;
  }
  return true;
}
bool counts(const Value& body, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    if (!required(body, key, is_count)) return false;
  }
  return true;
}

// These shared rules are built during start-up, before main, in the order of this file. No message
// may be checked from the initializer of a global in another source file, as the rules might not
// exist yet.
const Rule delivery_state =
    one_of({"queued", "delivering", "accepted", "delivered", "undelivered", "indeterminate"});
const Rule effect_state = one_of({"none", "possible", "confirmed"});
const Rule operation_state = one_of({"queued", "waiting_resource", "running", "waiting_approval",
                                     "succeeded", "failed", "cancelled", "indeterminate"});
const Rule approval_state = one_of({"pending", "approved", "denied", "expired"});
// The states an owner can be reported in. A request for ownership takes just two of them, under
// its own rule below.
const Rule owner = one_of({"idle", "tessary", "local_external", "unknown"});
const Rule attachment_type =
    one_of({"image/png", "image/jpeg", "image/webp", "image/gif", "image/heic", "image/heif"});

bool host_entry(const Value& v) {
  return is_object(v) && ids(v, {"id"}) && required(v, "online", is_bool);
}
bool project_entry(const Value& v) {
  return is_object(v) && ids(v, {"id"}) && required(v, "name", id_text_of(1024));
}
// The prompt may be as long as kPromptLimit here, unlike a title. This is why the directory can
// outgrow one frame and cuts these prompts when it does.
bool operation_summary(const Value& v) {
  return is_object(v) &&
         ids(v, {"operationId", "clientOperationId", "deviceId", "threadId", "projectId"}) &&
         required(v, "prompt", id_text_of(kPromptLimit)) &&
         required(v, "deliveryState", delivery_state) && required(v, "effectState", effect_state) &&
         required(v, "state", operation_state) && counts(v, {"createdAt", "updatedAt"});
}
bool pending_approval(const Value& v) {
  return is_object(v) && ids(v, {"approvalId", "operationId", "threadId"}) &&
         required(v, "summary", id_text_of(4096)) && required(v, "state", approval_state) &&
         counts(v, {"expiresAt", "updatedAt"});
}
// The optional fields must be left out when they have no value, whereas latestOperation must be
// present, as null if there is none. A title over 4096 units refuses the entry and with it the
// whole directory, so the host cuts titles to that length beforehand.
bool directory_thread(const Value& v) {
  return is_object(v) && ids(v, {"id", "opaqueThreadToken", "projectId", "epoch"}) &&
         required(v, "title", id_text_of(4096)) && required(v, "state", operation_state) &&
         counts(v, {"lastSeq", "updatedAt", "ownerGeneration"}) && required(v, "owner", owner) &&
         optional(v, "ownerReasonCode", id_text_of(512)) && optional(v, "archivedAt", is_count) &&
         optional(v, "queueBlockedByOperationId", id_text_of(512)) &&
         nullable(v, "latestOperation", operation_summary) &&
         required(v, "pendingApprovals", array_of(128, pending_approval));
}
// The status may be any text, even an empty one, so a new status does not refuse the directory.
bool codex_thread_summary(const Value& v) {
  return is_object(v) && ids(v, {"codexThreadId", "projectId"}) &&
         required(v, "title", id_text_of(4096)) && counts(v, {"updatedAt"}) &&
         optional(v, "status", [](const Value& s) { return s.as_string().has_value(); });
}
bool model_entry(const Value& v) {
  return is_object(v) && required(v, "id", id_text_of(256)) &&
         required(v, "name", id_text_of(256)) && required(v, "defaultEffort", id_text_of(64)) &&
         required(v, "efforts", array_of(32, id_text_of(64)));
}
bool artifact_record(const Value& v) {
  return is_object(v) &&
         ids(v, {"artifactId", "threadId", "operationId", "kind", "mime", "digest"}) &&
         required(v, "name", id_text_of(1024)) && counts(v, {"size"});
}
// Sequence numbers start at 1, which leaves 0 free to mean "unreadable" in seq_of. The payload's
// own fields are not looked into.
bool timeline_event(const Value& v) {
  return is_object(v) && ids(v, {"threadId", "epoch", "kind"}) && required(v, "seq", is_positive) &&
         counts(v, {"createdAt"}) && required(v, "payload", is_object);
}
// Width and height are left out when unknown; a 0 is refused.
bool media_record(const Value& v) {
  return is_object(v) && ids(v, {"handle", "mime"}) && required(v, "name", id_text_of(1024)) &&
         counts(v, {"size"}) && optional(v, "width", is_positive) &&
         optional(v, "height", is_positive);
}
// Names a project and at most one thread. Two thread keys together are refused, even if both ids
// are valid, and no thread key at all is accepted.
bool git_target(const Value& v) {
  return ids(v, {"projectId"}) && optional(v, "threadId", id_text_of(512)) &&
         optional(v, "codexThreadId", id_text_of(512)) &&
         !(v.find("threadId") && v.find("codexThreadId"));
}
// Unlike git_target, this accepts both ids in one body, and neither.
bool thread_choice(const Value& v) {
  return optional(v, "threadId", id_text_of(512)) && optional(v, "codexThreadId", id_text_of(512));
}
std::uint64_t seq_of(const Value& event) {
  return count_of(event["seq"]).value_or(0);
}

// A page's bounds must be those of its first and last events: with events 5 to 9, startSeq has to
// be 5 and endSeq 9. Whoever drops events from the end must lower endSeq too, as page_that_fits
// does. Numbers between the two ends are not compared.
bool timeline_page(const Value& v) {
  if (!(ids(v, {"threadId", "epoch"}) &&
        required(v, "verdict", one_of({"ok", "gap", "epoch_changed"})) &&
        counts(v, {"startSeq", "endSeq"}) && required(v, "hasNewer", is_bool) &&
        required(v, "events", array_of(SIZE_MAX, timeline_event)))) {
    return false;
  }
  const auto events = v["events"].elements();
  // An empty page has no events to compare with, so any valid startSeq and endSeq pass.
  if (events.empty()) return true;
  return seq_of(events.front()) == count_of(v["startSeq"]) &&
         seq_of(events.back()) == count_of(v["endSeq"]);
}
// Events must be numbered 1, 2, 3 and so on without a gap. A history cut to its events 7 to 9
// would fail at the first one, which is why newest_that_fit numbers the remaining events again.
bool history_page(const Value& v) {
  if (!(ids(v, {"codexThreadId", "projectId"}) && required(v, "truncated", is_bool) &&
        required(v, "events", array_of(2000, timeline_event)))) {
    return false;
  }
  std::uint64_t expected = 1;
  for (const auto& event : v["events"].elements()) {
    if (seq_of(event) != expected++) return false;
  }
  return true;
}
// currentBranch and head must be present even outside a repository, where they can be null.
bool git_state(const Value& v) {
  if (!(required(v, "isRepository", is_bool) && required(v, "legacyWorkspace", is_bool) &&
        optional(v, "changeBlockedReason", id_text_of(256)) &&
        nullable(v, "currentBranch", id_text_of(1024)) && nullable(v, "head", id_text_of(128)) &&
        required(v, "branches", array_of(10'000, id_text_of(1024))))) {
    return false;
  }
  if (v["isRepository"].as_bool() == true) return required(v, "revision", id_text_of(128));
  // Outside a repository the revision must still be present, as empty text. A missing one reads as
  // no text, which does not equal empty text, and is refused.
  return v["revision"].as_string() == std::string_view();
}
// The blocker goes with the state: "blocked" needs its id, and "ready" must not have the key, not
// even with null. A missing or other state matches neither and is refused.
bool queue_state(const Value& v) {
  if (!ids(v, {"threadId"})) return false;
  const auto state = v["state"].as_string();
  if (state == "ready") return v.find("blockerOperationId") == nullptr;
  return state == "blocked" && ids(v, {"blockerOperationId"});
}

// One rule per message type; a type without an entry here is refused as unknown_type. A rule sees
// the body after check_message has found it to be an object. It looks at the fields it names, so
// further fields pass unnoticed.
const std::map<std::string, Rule, std::less<>>& body_rules() {
  static const std::map<std::string, Rule, std::less<>> rules{
      {"hello",
       [](const Value& v) {
         // The major is compared here a second time, apart from the envelope's v. A hello whose
         // envelope is right and whose body names another major is refused as malformed, not as
         // unsupported_major.
         return count_of(v["protocolMajor"]) == kProtocolMajor && counts(v, {"protocolMinor"}) &&
                required(v, "role", one_of({"desktop", "mobile"})) &&
                ids(v, {"deviceId", "runtimeId"}) && required(v, "features", id_list()) &&
                optional(v, "codex",
                         [](const Value& c) {
                           return is_object(c) && required(c, "available", is_bool);
                         }) &&
                optional(v, "maxConcurrentRunners", is_positive);
       }},
      {"protocol.error",
       [](const Value& v) {
         return ids(v, {"code", "message"}) && required(v, "retryable", is_bool);
       }},
      {"workspace.git.get", git_target},
      {"workspace.git.change",
       [](const Value& v) {
         return git_target(v) && required(v, "branch", id_text_of(1024)) &&
                required(v, "create", is_bool) && required(v, "expectedRevision", id_text_of(128));
       }},
      {"workspace.git.state", git_state},
      {"directory.get", [](const Value& v) { return optional(v, "includeArchived", is_bool); }},
      {"directory.snapshot",
       [](const Value& v) {
         // The lists have upper bounds of 16 hosts and 500 entries each for projects, threads and
         // Codex threads; one entry more refuses the whole snapshot.
         return required(v, "hosts", array_of(16, host_entry)) &&
                required(v, "projects", array_of(500, project_entry)) &&
                required(v, "threads", array_of(500, directory_thread)) &&
                optional(v, "codexThreads", array_of(500, codex_thread_summary));
       }},
      {"codex.history.get", [](const Value& v) { return ids(v, {"codexThreadId"}); }},
      {"codex.history.page", history_page},
      {"timeline.get",
       [](const Value& v) {
         // The limit is mandatory here and lies between 1 and kMaxTimelinePage. A subscription has
         // no such field in its rule, as the host uses kMaxTimelinePage for it.
         const auto limit = count_of(v["limit"]);
         return ids(v, {"threadId"}) && optional(v, "epoch", id_text_of(512)) &&
                counts(v, {"afterSeq"}) && limit && *limit >= 1 && *limit <= kMaxTimelinePage;
       }},
      {"timeline.page", timeline_page},
      {"thread.subscribe",
       [](const Value& v) {
         return ids(v, {"threadId"}) && optional(v, "epoch", id_text_of(512)) &&
                counts(v, {"afterSeq"});
       }},
      {"timeline.event", timeline_event},
      {"sync.gap",
       [](const Value& v) {
         return ids(v, {"threadId", "epoch"}) && required(v, "expectedSeq", is_positive) &&
                required(v, "receivedSeq", is_positive);
       }},
      {"turn.submit",
       [](const Value& v) {
         // A turn names a thread, a Codex thread or neither, but not both. forkOnWriterConflict is
         // not checked here; the host treats anything other than true as false.
         return ids(v, {"clientOperationId", "projectId"}) &&
                required(v, "prompt", id_text_of(kPromptLimit)) &&
                optional(v, "threadId", id_text_of(512)) &&
                optional(v, "codexThreadId", id_text_of(512)) &&
                !(v.find("threadId") && v.find("codexThreadId")) &&
                optional(v, "artifactIds", id_list()) &&
                optional(v, "attachmentIds", id_list(kMaxAttachments)) &&
                optional(v, "model", id_text_of(256)) && optional(v, "effort", id_text_of(64));
       }},
      {"turn.accepted",
       [](const Value& v) {
         return ids(v, {"clientOperationId", "operationId", "threadId"}) &&
                required(v, "deliveryState", delivery_state);
       }},
      {"turn.cancel",
       [](const Value& v) { return ids(v, {"clientOperationId", "operationId", "threadId"}); }},
      {"turn.state",
       [](const Value& v) {
         return ids(v, {"clientOperationId", "operationId", "threadId"}) &&
                required(v, "state", operation_state) &&
                required(v, "deliveryState", delivery_state) &&
                required(v, "effectState", effect_state);
       }},
      {"thread.queue.resume",
       [](const Value& v) { return ids(v, {"threadId", "blockerOperationId"}); }},
      {"thread.queue.state", queue_state},
      {"approval.resolve",
       [](const Value& v) {
         // clientOperationId is needed for the message to pass, though the host's handler works
         // from approvalId and decision.
         return ids(v, {"approvalId", "clientOperationId"}) &&
                required(v, "decision", one_of({"approved", "denied"}));
       }},
      {"approval.state",
       [](const Value& v) {
         // The summary is held to 512 units here, against 4096 for the same approval inside a
         // directory entry.
         return ids(v, {"approvalId", "operationId", "threadId"}) &&
                required(v, "summary", id_text_of(512)) && required(v, "state", approval_state) &&
                counts(v, {"expiresAt"});
       }},
      {"attachment.upload",
       [](const Value& v) {
         // An empty file is refused by its announced size, as is one above kAttachmentLimit.
         const auto size = count_of(v["size"]);
         return ids(v, {"uploadId", "name", "digest"}) && required(v, "mime", attachment_type) &&
                size && *size >= 1 && *size <= kAttachmentLimit;
       }},
      {"attachment.stored",
       [](const Value& v) {
         return ids(v, {"uploadId", "attachmentId", "name"}) &&
                required(v, "mime", attachment_type) && required(v, "size", is_positive);
       }},
      {"artifact.list",
       [](const Value& v) {
         return ids(v, {"threadId"}) && optional(v, "operationId", id_text_of(512));
       }},
      {"artifact.list.result",
       [](const Value& v) {
         return ids(v, {"threadId"}) && optional(v, "operationId", id_text_of(512)) &&
                required(v, "artifacts", array_of(128, artifact_record));
       }},
      {"artifact.fetch",
       [](const Value& v) {
         return ids(v, {"artifactId", "requestId"}) && required(v, "thumbnail", is_bool);
       }},
      {"artifact.meta", artifact_record},
      {"codex.media.fetch", [](const Value& v) { return ids(v, {"handle", "requestId"}); }},
      {"codex.media.ready",
       [](const Value& v) { return media_record(v) && count_of(v["size"]) <= kMediaLimit; }},
      {"codex.models.get", thread_choice},
      {"codex.models.list",
       [](const Value& v) {
         // "current" must be an object, but model and effort may both be missing from it.
         return required(v, "models", array_of(200, model_entry)) &&
                required(v, "current", [](const Value& c) {
                  return is_object(c) && optional(c, "model", id_text_of(256)) &&
                         optional(c, "effort", id_text_of(64));
                });
       }},
      {"codex.writer.probe", thread_choice},
      {"codex.writer.state",
       [](const Value& v) {
         // Any non-empty text of up to 64 units passes, so a new state needs no change here.
         const auto state = v["state"].as_string();
         return state && !state->empty() && utf16_length(*state) <= 64;
       }},
      {"codex.restart.probe", [](const Value&) { return true; }},
      {"codex.restart.exec", [](const Value&) { return true; }},
      {"codex.restart.plan",
       [](const Value& v) {
         // A thread's title may be empty in this message, unlike in the directory, so it is tested
         // as plain text.
         return optional(v, "appReady", is_bool) &&
                required(v, "runningThreads", array_of(SIZE_MAX, [](const Value& t) {
                           return is_object(t) && ids(t, {"codexThreadId"}) &&
                                  t["title"].as_string().has_value();
                         }));
       }},
      {"codex.restart.result",
       [](const Value& v) {
         // The detail must not be blank, even when the restart went well.
         return required(v, "killed", is_bool) && required(v, "reconnected", is_bool) &&
                ids(v, {"detail"});
       }},
      {"ownership.get", [](const Value& v) { return ids(v, {"threadId"}); }},
      {"ownership.request",
       [](const Value& v) {
         // For "tessary" the host has the coordinator recheck the owner against this generation.
         // For "idle" it answers with the ownership as it reads it.
         return ids(v, {"threadId"}) && counts(v, {"generation"}) &&
                required(v, "requestedOwner", one_of({"tessary", "idle"}));
       }},
      {"ownership.state",
       [](const Value& v) {
         return ids(v, {"threadId"}) && required(v, "owner", owner) && counts(v, {"generation"}) &&
                optional(v, "reasonCode", id_text_of(512));
       }},
      {"presence.update",
       [](const Value& v) {
         return optional(v, "activeThreadId", id_text_of(512)) &&
                required(v, "appState", one_of({"foreground", "background"})) &&
                counts(v, {"observedAt"});
       }},
  };
  return rules;
}

// The message is a view, so it must point at text that lives as long as the program, as the
// literals in the table do.
struct ErrorInfo {
  std::string_view message;
  bool retryable;
};

// Holds the user's sentence and the retry flag for each code. An entry must stay for
// "desktop_operation_failed", because error_message falls back on it for codes that are not
// listed.
const std::map<std::string_view, ErrorInfo>& error_table() {
  static constexpr std::string_view invalid = "收到的 Tessary 消息无效，请更新手机与电脑客户端。";
  static const std::map<std::string_view, ErrorInfo> table{
      {"malformed", {invalid, false}},
      {"unsupported_major", {invalid, false}},
      {"unknown_type", {invalid, false}},
      {"role_conflict", {"手机与电脑的 Tessary 协议不兼容，请更新两端客户端。", false}},
      {"hello_required", {"连接尚未完成 Tessary 握手。", true}},
      {"thread_not_available", {"这条会话当前无法访问。", false}},
      {"project_not_available", {"所选项目当前无法访问，请在电脑端重新选择。", false}},
      {"attachment_not_available", {"这张图片已经失效，请重新发送。", true}},
      {"attachment_not_stored", {"这张图片没能收下，请重新发送。", true}},
      {"operation_not_cancellable", {"这项任务已经结束，无法再取消。", false}},
      {"artifact_not_found", {"这个文件已经不可用。", false}},
      {"artifact_not_available", {"这个文件当前无法访问。", false}},
      {"codex_media_not_available", {"这个文件当前无法访问。", false}},
      {"unsupported_message", {"当前电脑版本尚不支持此操作。", false}},
      {"desktop_operation_failed", {"电脑端暂时无法完成此操作，请稍后重试。", true}},
      {"git_checkout_conflict",
       {"未提交的改动与目标分支冲突，请先在电脑上处理这些改动。原文件已保留。", false}},
      {"git_root_not_authorized", {"请先在电脑端授权完整仓库目录，再切换或创建分支。", false}},
      {"git_branch_in_use", {"此分支正在另一个工作目录中使用，请选择其他分支。", false}},
      {"git_invalid_branch", {"分支名称无效，请修改后重试。", false}},
      {"git_branch_exists", {"同名分支已存在，请从列表切换或使用其他名称。", false}},
      {"git_branch_missing", {"此分支已不存在，请刷新分支列表。", false}},
      {"git_state_changed", {"电脑上的分支或提交已变化，请刷新后重新选择。", false}},
      {"git_result_unknown", {"分支操作可能已完成，请刷新核对电脑上的当前分支。", false}},
      {"git_unavailable", {"电脑上的 Git 当前无法使用，请在电脑上检查安装。", false}},
      {"git_operation_failed",
       {"无法完成分支操作，请刷新后重试；若仍失败，请在电脑上检查仓库状态。", false}},
  };
  return table;
}

}  // namespace

// Feature names the desktop supports. The rule for hello accepts at most 128 of them, each
// non-blank and within 512 units.
const std::vector<std::string>& desktop_features() {
  static const std::vector<std::string> features{
      "timeline.epoch_seq",    "turn.idempotency",    "approval.v1",      "artifact.stream",
      "notification.intent",   "ownership.v1",        "queue.barrier.v1", "codex.adopt.v1",
      "attachment.upload.v1",  "codex.media.v1",      "codex.models.v1",  "workspace.git.v1",
      "codex.writer.probe.v1", "codex.app-restart.v1"};
  return features;
}

// Counts the UTF-16 units of UTF-8 text without converting it: "é" (two bytes) and "会" (three)
// give 1 each, and an emoji of four bytes gives 2. The text is taken to be valid UTF-8, as only
// the lead bytes are counted.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const unsigned char byte : text) {
    if ((byte & 0xC0) == 0x80) continue;  // continuation bytes add nothing
    units += byte >= 0xF0 ? 2 : 1;        // a four-byte sequence is a surrogate pair
  }
  return units;
}

// The order of the checks decides which code is reported: envelope, major, type, the optional ids,
// then the body. A message of another major with an unknown type is thus refused as
// unsupported_major. A value that is itself text is parsed and checked as JSON.
Result<Message, Refusal> check_message(const Value& message) {
  if (const auto text = message.as_string()) return check_message_text(*text);
  const auto malformed = [](std::string text) {
    return std::unexpected(Refusal{"malformed", std::move(text)});
  };
  if (!is_object(message) || !is_count(message["v"]) || !id_text(message["id"]) ||
      !id_text(message["type"])) {
    return malformed("消息 envelope 缺少合法的 v、id 或 type");
  }
  if (count_of(message["v"]) != kProtocolMajor) {
    // Reading the count without a test is allowed here, since is_count has already accepted v.
    return std::unexpected(Refusal{"unsupported_major",
                                   "不支持协议 major " + std::to_string(*count_of(message["v"]))});
  }
  const std::string type(*message["type"].as_string());
  const auto& rules = body_rules();
  const auto rule = rules.find(type);
  if (rule == rules.end()) return std::unexpected(Refusal{"unknown_type", "未知消息类型 " + type});
  // requestId is checked but gets no field of its own in the result; a reader finds it in the kept
  // value.
  if (!optional(message, "requestId", id_text_of(512)) ||
      !optional(message, "replyTo", id_text_of(512))) {
    return malformed("requestId 或 replyTo 非法");
  }
  const auto& body = message["body"];
  // The object test has to come first, as most body rules go straight to looking up their keys.
  if (!is_object(body) || !rule->second(body)) return malformed(type + " body 非法");
  // The result owns copies of the body and of the whole message, so it does not depend on the
  // caller's value afterwards.
  Message checked{.id = std::string(*message["id"].as_string()),
                  .type = type,
                  .reply_to = std::nullopt,
                  .body = body,
                  .value = message};
  if (const auto reply_to = message["replyTo"].as_string())
    checked.reply_to = std::string(*reply_to);
  return checked;
}

Result<Message, Refusal> check_message_text(std::string_view text) {
  auto parsed = json::parse<Value>(text);
  if (!parsed) return std::unexpected(Refusal{"malformed", "消息不是合法 JSON"});
  // Stops at one layer of text. check_message hands text back to this function, so JSON text
  // inside JSON text would otherwise be unwrapped again and again.
  if (parsed->as_string()) {
    return std::unexpected(Refusal{"malformed", "消息 envelope 缺少合法的 v、id 或 type"});
  }
  return check_message(*parsed);
}

// Wraps a body in an envelope and checks it like a received message, so a body that breaks its
// rule comes back as an error instead of being sent. Only the refusal's text is passed on, without
// its code.
Result<json::Value> build_message(std::string id, std::string_view type, json::Value body,
                                  std::optional<std::string> reply_to) {
  json::Object envelope{{"v", Value(kProtocolMajor)},
                        {"id", Value(std::move(id))},
                        {"type", Value(std::string(type))},
                        {"body", std::move(body)}};
  // The key is added just when there is a reply id, because a null replyTo would be refused.
  if (reply_to) envelope.emplace("replyTo", Value(std::move(*reply_to)));
  Value message(std::move(envelope));
  auto checked = check_message(message);
  if (!checked) return fail(checked.error().text);
  return message;
}

// A code without an entry gets the general sentence of desktop_operation_failed, so the user is
// not shown a bare code.
std::string_view error_message(std::string_view code) {
  const auto& table = error_table();
  const auto found = table.find(code);
  return found == table.end() ? table.at("desktop_operation_failed").message
                              : found->second.message;
}

// Unknown codes count as retryable, which agrees with the entry whose sentence error_message gives
// them.
bool error_retryable(std::string_view code) {
  const auto& table = error_table();
  const auto found = table.find(code);
  return found == table.end() ? true : found->second.retryable;
}

// True for the specific branch errors in the table. The general git_operation_failed is left out,
// and so is a git_ code that the table does not list.
bool is_branch_error_code(std::string_view code) {
  return code.starts_with("git_") && code != "git_operation_failed" && error_table().contains(code);
}

}  // namespace pelmora::tessary::host
