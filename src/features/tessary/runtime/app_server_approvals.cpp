// Codex's own requests to the client: its six ways of asking for approval, in the words that the
// phone shows and the answers that Codex expects, and what every other request is answered.

#include <chrono>

#include <fmt/core.h>

#include "core/base/text.h"
#include "features/tessary/runtime/app_server_client_impl.h"
#include "features/tessary/runtime/normalize.h"

namespace pelmora::tessary::runtime {
namespace {

using json::Array;
using json::Object;
using json::Value;

// Gives the bare file names of a patch, from a list of objects with a `path` or from an object
// keyed by path. `fileChanges` is tried first and `changes` is read if that gave no name. Files of
// the same name in different folders stay as separate entries, so the count in the summary is
// still one per change.
std::vector<std::string> patch_files(const Value& params) {
  std::vector<std::string> files;
  for (const char* key : {"fileChanges", "changes"}) {
    const Value& changes = params[key];
    if (const auto* list = changes.as_array()) {
      for (const auto& change : *list) {
        if (auto path = text_of(change["path"]); !path.empty())
          files.push_back(last_path_part(path));
      }
    } else if (const auto* keyed = changes.as_object()) {
      for (const auto& [path, _] : *keyed) files.push_back(last_path_part(path));
    }
    if (!files.empty()) break;
  }
  return files;
}

bool is_approval_method(std::string_view method) {
  return method == "execCommandApproval" || method == "item/commandExecution/requestApproval" ||
         method == "applyPatchApproval" || method == "item/fileChange/requestApproval" ||
         method == "item/permissions/requestApproval" || method == "item/tool/requestUserInput";
}

}  // namespace

// Builds what the phone is asked, branching on the method name. The older and newer names of a
// command or patch approval share a branch here but not in approval_answer, where their words
// differ. A method added here also belongs in is_approval_method and on_approval, which list the
// names again.
std::optional<ApprovalRequest> approval_request_of(std::string_view method, const Value& params) {
  ApprovalRequest request{.raw = params};
  if (method == "execCommandApproval" || method == "item/commandExecution/requestApproval") {
    // The older method sends the parts, the newer one the command line as one string.
    if (const auto* parts = params["command"].as_array()) {
      for (const auto& part : *parts) request.command.push_back(text_of(part));
    } else if (auto line = optional_text(params["command"])) {
      request.command.push_back(*line);
    }
    // Joined with plain spaces for display, so ["git","status"] reads "git status";
    // request.command keeps the separate parts. Blank parts alone leave nothing after the trim and
    // give the general wording instead.
    std::string joined;
    for (const auto& part : request.command) joined += (joined.empty() ? "" : " ") + part;
    request.kind = "exec";
    request.summary = trim(joined).empty() ? std::string("运行一条命令")
                                           : "运行命令：" + truncate_with_ellipsis(joined, 80);
    request.cwd = optional_text(params["cwd"]);
    request.reason = optional_text(params["reason"]);
    return request;
  }
  if (method == "applyPatchApproval" || method == "item/fileChange/requestApproval") {
    request.kind = "patch";
    request.files = patch_files(params);
    request.reason = optional_text(params["reason"]);
    // The file names come first, then the folder to be opened for writing, then a fixed phrase.
    // Two changed files a/x.cpp and b/y.cpp give the count 2 and "x.cpp、y.cpp"; the shortening
    // applies to the names, never to the count.
    if (!request.files.empty()) {
      std::string names;
      for (const auto& file : request.files) names += (names.empty() ? "" : "、") + file;
      request.summary = fmt::format("修改 {} 个文件（{}）", request.files.size(),
                                    truncate_with_ellipsis(names, 40));
    } else if (auto root = optional_text(params["grantRoot"])) {
      request.summary = "允许写入 " + last_path_part(*root);
    } else {
      request.summary = "修改文件";
    }
    return request;
  }
  if (method == "item/permissions/requestApproval") {
    request.kind = "permission";
    request.summary = optional_text(params["summary"]).value_or("请求额外权限");
    request.reason = optional_text(params["reason"]);
    return request;
  }
  if (method == "item/tool/requestUserInput") {
    request.kind = "tool-input";
    // Falls from `prompt` to `summary` to a fixed phrase, so the phone has something to show.
    request.summary = optional_text(params["prompt"])
                          .value_or(optional_text(params["summary"]).value_or("需要你补充信息"));
    return request;
  }
  return std::nullopt;
}

// Turns one yes or no into the words of the method that asked. `params` is read just for granted
// permissions, so a refusal may pass an empty value.
Value approval_answer(std::string_view method, const Value& params, bool approved) {
  if (method == "execCommandApproval" || method == "applyPatchApproval") {
    return Value(Object{{"decision", approved ? "approved" : "denied"}});
  }
  if (method == "item/commandExecution/requestApproval" ||
      method == "item/fileChange/requestApproval") {
    return Value(Object{{"decision", approved ? "accept" : "decline"}});
  }
  if (method == "item/permissions/requestApproval") {
    Object granted;
    if (approved) {
      // Copies the two kinds of permission that were asked for and present, so approving a request
      // with `network` alone grants `network` alone. A refusal has no word of its own: it is the
      // empty object, with the scope still given.
      for (const char* key : {"network", "fileSystem"}) {
        if (const Value* entry = params["permissions"].find(key)) granted[key] = *entry;
      }
    }
    return Value(Object{{"permissions", std::move(granted)}, {"scope", "turn"}});
  }
  // User input has no yes or no: `approved` is ignored and the answers go back empty.
  return Value(Object{{"answers", Object{}}});
}

// Used when no handler is registered for the method, so that Codex gets a reply instead of
// waiting. The refusals are successful results in the form of their method; an unknown method
// gives a failure, which the client sends as a JSON-RPC error.
Result<Value> default_server_answer(std::string_view method) {
  if (method == "currentTime/read") {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return Value(Object{{"currentTimeAt", static_cast<std::int64_t>(now.count())}});
  }
  if (method == "mcpServer/elicitation/request") {
    return Value(Object{{"action", "decline"}, {"content", nullptr}, {"_meta", nullptr}});
  }
  if (method == "item/tool/call") {
    return Value(Object{
        {"success", false},
        {"contentItems", Array{Value(Object{{"type", "inputText"},
                                            {"text", "手机端暂不支持这个客户端工具调用。"}})}}});
  }
  if (method == "attestation/generate") return Value(Object{{"token", ""}});
  // With nobody to ask, an approval is refused. The empty params will do because a refusal does
  // not read them.
  if (is_approval_method(method)) return approval_answer(method, Value(), false);
  return fail("unsupported server request: " + std::string(method));
}

// Registers one handler for each of the six methods, replacing any set before. The client runs
// them on the request's own thread, so `decide` may block, but it may also be called for several
// requests at the same time and must cope with that.
void AppServerClient::on_approval(std::function<bool(const ApprovalRequest&)> decide) {
  for (const char* method : {"execCommandApproval", "item/commandExecution/requestApproval",
                             "applyPatchApproval", "item/fileChange/requestApproval",
                             "item/permissions/requestApproval", "item/tool/requestUserInput"}) {
    on_server_request(method,
                      [method = std::string(method), decide](const Value& params) -> Result<Value> {
                        const auto request = approval_request_of(method, params);
                        // `decide` is asked only if the method gave a request; otherwise the
                        // answer is a refusal.
                        const bool approved = request && decide(*request);
                        return approval_answer(method, params, approved);
                      });
  }
}

}  // namespace pelmora::tessary::runtime
