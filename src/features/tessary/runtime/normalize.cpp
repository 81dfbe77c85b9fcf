/*
 * Turns a Codex event, given as a method name and its JSON parameters, into at most one small JSON
 * object whose "type" tells the receiver how to show it. normalize_codex_event compares the method
 * name and either fills the object itself or hands the parameters to a helper that builds a
 * notice, a text delta, tool output, a tool entry, a diff, a plan or token usage. An empty
 * optional means there is nothing to show, either because the method is not handled or because the
 * content it needs is empty. No state is kept between calls, so joining deltas and matching ids is
 * left to the receiver.
 */
#include "features/tessary/runtime/normalize.h"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/base/text.h"

namespace pelmora::tessary::runtime {
namespace {

using json::Array;
using json::Object;
using json::Value;

// Anything that is not a string, numbers included, becomes an empty string. The rest of the code
// relies on this: empty means "not given", and either() then moves on to the next candidate.
std::string text_of(const Value& value) {
  return std::string(value.as_string().value_or(""));
}

// Nested calls form a priority list: either(a, either(b, c)) gives the first non-empty of a, b and
// c, or an empty string when all three are empty. All arguments are evaluated before the choice is
// made, so they must be free of side effects.
std::string either(std::string first, std::string second) {
  return first.empty() ? second : first;
}

std::optional<double> number_of(const Value& value) {
  auto number = value.as_double();
  // NaN and infinity are treated as absent, because the rounding in grouped() has no meaningful
  // result for them.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::string cut(std::string_view text, std::size_t count = 80) {
  return truncate_with_ellipsis(text, count);
}

/// Integers with digit grouping: 12,345.
std::string grouped(double number) {
  // Halves round away from zero, so 2.5 is shown as 3. The sign is taken off before grouping and
  // put back at the end, so that it is never counted as a digit.
  const auto whole = static_cast<long long>(std::llround(number));
  std::string digits = std::to_string(whole < 0 ? -whole : whole);
  // Commas go in from right to left, which keeps the positions still to be visited valid. For
  // 1234567 the index is 4 and then 1, giving 1234,567 and then 1,234,567. The index must be
  // signed: with two digits it starts at -1 and the loop is skipped, where an unsigned value would
  // wrap to a huge position.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return whole < 0 ? "-" + digits : digits;
}

/// A number as it stands, without grouping: 1500, 2.5.
std::string plain(double number) {
  // The bound is 2 to the power 53. Below it a double holds whole numbers exactly and the cast to
  // long long cannot overflow; larger or fractional values are left to fmt.
  if (std::trunc(number) == number && std::fabs(number) < 9.007199254740992e15) {
    return fmt::format("{}", static_cast<long long>(number));
  }
  return fmt::format("{}", number);
}

// Only the text is lowercased, so the words passed in must already be lower case. They match as
// substrings: "fail" is found in "Failed" as well as in "failure".
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  const std::string lower = to_ascii_lower(text);
  for (const auto word : words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// The common builder for notices. The message is trimmed first, and a message that is blank after
// that yields no event at all, so callers that must always show something pass a default text
// through either().
std::optional<Value> notice(std::string title, std::string_view message, std::string level,
                            std::string id) {
  std::string trimmed(trim(message));
  if (trimmed.empty()) return std::nullopt;
  return Value(Object{{"type", "notice"},
                      {"level", std::move(level)},
                      {"title", std::move(title)},
                      {"message", std::move(trimmed)},
                      {"id", std::move(id)}});
}

std::optional<Value> info(std::string title, std::string_view message, std::string id) {
  return notice(std::move(title), message, "info", std::move(id));
}

/// A list, or a single value as a list of one.
std::vector<Value> as_list(const Value& value) {
  if (const auto* list = value.as_array()) return *list;
  // Null means no entries, which lets callers loop over an absent field without a check of their
  // own.
  if (value.is_null()) return {};
  return {value};
}

/// The command as text: a list of parts joined by blanks, or a string as it stands.
std::string command_text(const Value& command) {
  // The parts ["git", "status"] become "git status". Nothing is quoted, so the result is meant for
  // display and cannot be split back into the same arguments when a part contains a blank.
  if (const auto* parts = command.as_array()) {
    std::string joined;
    for (const auto& part : *parts) {
      if (!joined.empty()) joined += ' ';
      joined += text_of(part);
    }
    return joined;
  }
  return text_of(command);
}

// Builds a title from the parsed action when there is exactly one, and otherwise from the command
// line itself. A single read of src/a.cpp without a name gives "已读取 a.cpp"; a search for foo in
// src/ui gives "已在 ui 中搜索“foo”".
std::string command_title(const Value& item) {
  const std::string command = either(command_text(item["command"]),
                                     either(text_of(item["commandLine"]), text_of(item["title"])));
  const std::string fallback = "已运行 " + cut(either(command, "命令"), 120);
  // The action list may come under any of three keys, and the first one found is used even if its
  // list turns out empty. is_exploration() looks the keys up in the same order, so the two must be
  // changed together to keep the title and the explore flag based on the same actions.
  const Value* parsed = item.find("parsedCmd");
  if (!parsed) parsed = item.find("parsed_cmd");
  if (!parsed) parsed = item.find("commandActions");
  const std::vector<Value> actions = parsed ? as_list(*parsed) : std::vector<Value>{};
  // With no action there is nothing to describe, and with several a title for one would hide the
  // others, so both cases show the command.
  if (actions.size() != 1) return fallback;
  const Value& action = actions.front();
  const std::string type = text_of(action["type"]);
  const std::string path = text_of(action["path"]);
  if (type == "read") {
    const std::string name = either(text_of(action["name"]), last_path_part(path));
    return name.empty() ? fallback : "已读取 " + cut(name);
  }
  if (type == "search") {
    const std::string query = text_of(action["query"]);
    // The more specific wording needs both query and path. With a path but no query the title
    // falls through to the general "已搜索文件".
    if (!query.empty() && !path.empty()) {
      return "已在 " + cut(last_path_part(path), 60) + " 中搜索“" + cut(query, 60) + "”";
    }
    if (!query.empty()) return "已对“" + cut(query) + "”进行搜索";
    return "已搜索文件";
  }
  if (type == "list_files" || type == "listFiles") {
    return path.empty() ? "已列出的文件" : "已列出 " + cut(last_path_part(path)) + " 中的文件";
  }
  return fallback;
}

// True only if each parsed action reads, searches or lists files; a single action of another type
// makes the whole command count as more than exploration.
bool is_exploration(const Value& item) {
  const Value* parsed = item.find("parsedCmd");
  if (!parsed) parsed = item.find("parsed_cmd");
  if (!parsed) parsed = item.find("commandActions");
  const std::vector<Value> actions = parsed ? as_list(*parsed) : std::vector<Value>{};
  // Without this check an empty list would pass the loop below and a command with no parsed
  // actions would be reported as exploration.
  if (actions.empty()) return false;
  for (const auto& action : actions) {
    const std::string type = text_of(action["type"]);
    if (type != "read" && type != "search" && type != "list_files" && type != "listFiles") {
      return false;
    }
  }
  return true;
}

/// The paths that a file change names: `changes` as a list of {path} (as Codex sends it) or as
/// an object keyed by path, else `fileChanges` in either form.
std::vector<std::string> changed_paths(const Value& item) {
  const auto paths_of = [](const Value& changes) {
    std::vector<std::string> paths;
    if (const auto* list = changes.as_array()) {
      for (const auto& change : *list) {
        // List entries without a path are skipped, so they do not count towards the number of
        // files in the title.
        if (auto path = text_of(change["path"]); !path.empty()) paths.push_back(path);
      }
    } else if (const auto* keyed = changes.as_object()) {
      for (const auto& [path, _] : *keyed) paths.push_back(path);
    }
    return paths;
  };
  auto paths = paths_of(item["changes"]);
  // The second key is tried whenever the first yields no path, which covers a list whose entries
  // all lack one as well as an absent key.
  if (paths.empty()) paths = paths_of(item["fileChanges"]);
  return paths;
}

std::string joined_last_parts(const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& path : paths) {
    if (!joined.empty()) joined += "、";
    joined += last_path_part(path);
  }
  return joined;
}

// Describes a tool item by kind, title and optional detail, but leaves "type" unset: the caller
// must add "tool-started" or "tool-completed" before sending it on. Both stages use this function,
// so an item with the same fields gets the same id and title at its start and at its end.
std::optional<Object> tool_description(const Value& item) {
  const std::string type = either(text_of(item["itemType"]), text_of(item["type"]));
  const std::string id =
      either(text_of(item["id"]), either(text_of(item["itemId"]), text_of(item["callId"])));
  Object tool{{"id", id}};
  if (type == "commandExecution" || type == "command") {
    tool["kind"] = "command";
    tool["title"] = command_title(item);
    if (auto cwd = text_of(item["cwd"]); !cwd.empty()) tool["detail"] = cwd;
    tool["explore"] = is_exploration(item);
  } else if (type == "fileChange" || type == "patch" || type == "applyPatch") {
    const auto paths = changed_paths(item);
    tool["kind"] = "file-change";
    tool["title"] =
        paths.empty() ? std::string("编辑了文件") : fmt::format("编辑了 {} 个文件", paths.size());
    // Two paths, src/a.cpp and src/b.cpp, give the title "编辑了 2 个文件" and the detail "a.cpp、b.cpp".
    // Here "files" is a count, whereas the diff event built by patch_updated() carries a list of
    // names under the same key.
    if (!paths.empty()) {
      tool["detail"] = joined_last_parts(paths);
      tool["files"] = paths.size();
    }
  } else if (type == "mcpToolCall" || type == "mcp") {
    std::vector<std::string> parts;
    if (auto server = text_of(item["server"]); !server.empty()) parts.push_back(server);
    if (auto tool_name = either(text_of(item["tool"]), text_of(item["name"])); !tool_name.empty()) {
      parts.push_back(tool_name);
    }
    std::string title;
    // The separator is added only once something stands before it, so server "fs" and tool "read"
    // give "fs · read", and a lone tool name stands without a dot.
    for (const auto& part : parts) title += (title.empty() ? "" : " · ") + part;
    tool["kind"] = "mcp";
    tool["title"] = cut(either(title, "工具调用"));
  } else if (type == "webSearch" || type == "web_search") {
    const std::string query = text_of(item["query"]);
    tool["kind"] = "web-search";
    tool["title"] = cut(query.empty() ? std::string("联网搜索") : "搜索：" + query);
  } else {
    // Other item types, agent messages among them, are not tools. item_completed() therefore has
    // to handle agent messages before it calls this function.
    return std::nullopt;
  }
  return tool;
}

// Builds one line of text from whichever counts are present. A total of 12345 with an input of
// 12000 reads "累计 12,345 tokens · 输入 12,000". The fixed id marks successive updates as the same
// entry.
std::optional<Value> token_usage(const Value& usage) {
  // The totals may be nested under "total" or stand directly in the usage object; the reference
  // picks whichever form was sent.
  const Value& total = usage.find("total") ? usage["total"] : usage;
  const Value& last = usage["last"];
  std::vector<std::string> parts;
  const auto total_tokens = number_of(total["totalTokens"]);
  if (total_tokens) parts.push_back("累计 " + grouped(*total_tokens) + " tokens");
  if (auto n = number_of(total["inputTokens"])) parts.push_back("输入 " + grouped(*n));
  if (auto n = number_of(total["outputTokens"])) parts.push_back("输出 " + grouped(*n));
  // A reasoning count of zero is left out, while a zero in the other counts is still shown.
  if (auto n = number_of(total["reasoningOutputTokens"]); n && *n != 0) {
    parts.push_back("推理 " + grouped(*n));
  }
  if (auto n = number_of(last["totalTokens"])) parts.push_back("本轮 " + grouped(*n));
  const auto window = number_of(usage["modelContextWindow"]);
  if (window) parts.push_back("窗口 " + grouped(*window));
  if (parts.empty()) return std::nullopt;
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : " · ") + part;
  Object item{{"type", "token-usage"}, {"id", "token-usage"}, {"text", text}};
  // The raw JSON numbers go along with the text, so the receiver can calculate with them without
  // parsing the grouped digits.
  if (total_tokens) item["totalTokens"] = total["totalTokens"];
  if (window) item["contextWindow"] = usage["modelContextWindow"];
  return Value(std::move(item));
}

std::optional<Value> text_item(std::string type, std::string text,
                               std::optional<std::string> item_id = std::nullopt) {
  // Only truly empty text is dropped. Unlike notice(), nothing is trimmed, since a delta may
  // consist of just a blank or a line break, and losing it would run words together.
  if (text.empty()) return std::nullopt;
  Object item{{"type", std::move(type)}, {"text", std::move(text)}};
  if (item_id && !item_id->empty()) item["itemId"] = *item_id;
  return Value(std::move(item));
}

std::optional<Value> tool_output(std::string id, std::string chunk) {
  // An empty chunk adds nothing to the output and is dropped; white space is kept, as in
  // text_item().
  if (chunk.empty()) return std::nullopt;
  return Value(Object{{"type", "tool-output"}, {"id", std::move(id)}, {"chunk", std::move(chunk)}});
}

// Always yields an event, so callers supply a default message for the case where the server sent
// none.
std::optional<Value> error_item(std::string message) {
  return Value(Object{{"type", "error"}, {"message", std::move(message)}});
}

std::string status_text(const Value& status) {
  // The status may be an object with a "type" or a bare string. Unknown states are shown as
  // received, and a missing one becomes "更新".
  const std::string type = either(text_of(status["type"]), text_of(status));
  if (type == "inProgress") return "进行中";
  if (type == "completed") return "完成";
  if (type == "pending") return "等待";
  return either(type, "更新");
}

// An agent message becomes the full assistant text, with the item's id as "itemId", the key that
// the agent message deltas also use. Other items must be tools to produce an event. Success is
// judged by the status text: "failed" contains "fail" and gives ok = false, while "completed" or a
// missing status gives ok = true.
std::optional<Value> item_completed(const Value& item) {
  const std::string type = either(text_of(item["itemType"]), text_of(item["type"]));
  if (type == "agentMessage") {
    return Value(Object{{"type", "assistant-message"},
                        {"text", text_of(item["text"])},
                        {"itemId", text_of(item["id"])}});
  }
  auto tool = tool_description(item);
  if (!tool) return std::nullopt;
  (*tool)["type"] = "tool-completed";
  (*tool)["ok"] =
      !contains_any(text_of(item["status"]), {"fail", "error", "abort", "denied", "declined"});
  return Value(std::move(*tool));
}

// Collects diffs and file names independently: a change with a path but no diff still counts as a
// file, yet at least one diff is needed for an event. Several diffs are joined with an empty line
// between them, and "files" holds just the last part of each path.
std::optional<Value> patch_updated(const Value& p) {
  std::vector<std::string> diffs;
  std::vector<std::string> files;
  for (const auto& change : as_list(p["changes"])) {
    if (auto diff = either(text_of(change["diff"]), text_of(change["patch"])); !diff.empty()) {
      diffs.push_back(diff);
    }
    if (auto path = text_of(change["path"]); !path.empty()) files.push_back(last_path_part(path));
  }
  if (diffs.empty()) return std::nullopt;
  std::string diff;
  for (const auto& part : diffs) diff += (diff.empty() ? "" : "\n\n") + part;
  Array names;
  for (const auto& file : files) names.emplace_back(file);
  return Value(Object{{"type", "diff-updated"},
                      {"id", either(text_of(p["itemId"]), "file-change")},
                      {"title", files.empty() ? std::string("文件改动")
                                              : fmt::format("改动 {} 个文件", files.size())},
                      {"diff", diff},
                      {"files", std::move(names)}});
}

std::optional<Value> plan_updated(const Value& p) {
  Array steps;
  for (const auto& entry : as_list(p["plan"])) {
    const std::string step = text_of(entry["step"]);
    // A step without text has nothing to show and is skipped; if that leaves no steps, the whole
    // event is dropped.
    if (step.empty()) continue;
    steps.emplace_back(Object{{"step", step}, {"status", text_of(entry["status"])}});
  }
  if (steps.empty()) return std::nullopt;
  Object item{{"type", "plan-updated"}, {"id", "turn-plan"}, {"steps", std::move(steps)}};
  if (auto explanation = text_of(p["explanation"]); !explanation.empty()) {
    item["explanation"] = explanation;
  }
  return Value(std::move(item));
}

std::optional<Value> world_writable(const Value& p) {
  std::vector<std::string> samples;
  for (const auto& path : as_list(p["samplePaths"])) {
    // At most three non-empty paths are listed, which keeps the notice short.
    if (auto text = text_of(path); !text.empty() && samples.size() < 3) samples.push_back(text);
  }
  std::vector<std::string> parts;
  std::string listed;
  for (const auto& sample : samples) listed += (listed.empty() ? "" : "、") + sample;
  if (!listed.empty()) parts.push_back(listed);
  // Two samples, D:/a and D:/b, with an extra count of 4 read "D:/a、D:/b · 另有 4 项". A count of
  // zero adds no part.
  if (auto extra = number_of(p["extraCount"]); extra && *extra != 0) {
    parts.push_back("另有 " + plain(*extra) + " 项");
  }
  if (p["failedScan"].as_bool().value_or(false)) parts.push_back("扫描未完全成功");
  std::string message;
  for (const auto& part : parts) message += (message.empty() ? "" : " · ") + part;
  return notice("Windows 权限提醒", either(message, "发现可被过宽写入的路径。"), "warning",
                "windows-world-writable");
}

std::optional<Value> success_notice(const Value& p, std::string title, std::string success_text,
                                    std::string failure_text, std::string id) {
  // Success must be stated as a boolean true; a missing or differently typed field is reported as
  // a failure, with the server's error text if it is a string and the given default otherwise.
  const bool success = p["success"].as_bool().value_or(false);
  if (success) return notice(std::move(title), success_text, "info", std::move(id));
  return notice(std::move(title), either(text_of(p["error"]), failure_text), "warning",
                std::move(id));
}

}  // namespace

std::string last_path_part(std::string_view path) {
  std::string unified(path);
  for (char& c : unified) {
    // Backslashes are unified first so that Windows and POSIX paths split alike.
    if (c == '\\') c = '/';
  }
  std::string last;
  for (const std::string_view part : split(unified, "/")) {
    // Empty parts are ignored, so a trailing separator does no harm: "src/ui/" gives "ui". A path
    // made of separators alone gives an empty string.
    if (!part.empty()) last = std::string(part);
  }
  return last;
}

// Each test compares the full method name, and the names differ, so the order of the branches does
// not affect the result. Missing fields lead to a default text, a shorter text or no event,
// depending on the branch.
std::optional<json::Value> normalize_codex_event(std::string_view method, const Value& p) {
  if (method == "thread/started") {
    const std::string id = either(text_of(p["threadId"]), either(text_of(p["thread"]["id"]),
                                                                 text_of(p["thread"]["threadId"])));
    // Without an id the receiver could not tell which thread started, so no event is sent.
    if (id.empty()) return std::nullopt;
    return Value(Object{{"type", "thread-started"}, {"threadId", id}});
  }
  if (method == "thread/status/changed") {
    return info("会话状态", status_text(p["status"]), "thread-status");
  }
  if (method == "thread/archived") {
    return info("会话已归档", "这条 Codex 会话已从最近列表收起。", "thread-archived");
  }
  if (method == "thread/unarchived") {
    return info("会话已恢复", "这条 Codex 会话已回到最近列表。", "thread-unarchived");
  }
  if (method == "thread/deleted") {
    return notice("会话已删除", "这条 Codex 会话已在电脑上删除。", "warning", "thread-deleted");
  }
  if (method == "thread/closed") {
    return notice("会话已关闭", "电脑端关闭了这条会话。", "warning", "thread-closed");
  }
  if (method == "thread/name/updated") {
    return info("标题已更新", either(text_of(p["name"]), "Codex 更新了会话标题。"), "thread-name");
  }
  if (method == "thread/goal/updated") {
    return info("目标已更新",
                either(text_of(p["goal"]["objective"]),
                       either(text_of(p["objective"]), "Codex 更新了当前目标。")),
                "thread-goal");
  }
  if (method == "thread/goal/cleared") {
    return info("目标已清除", "Codex 清除了当前目标。", "thread-goal-cleared");
  }
  if (method == "thread/settings/updated") {
    return info("设置已更新", "Codex 更新了当前会话设置。", "thread-settings");
  }
  if (method == "thread/tokenUsage/updated") return token_usage(p["tokenUsage"]);
  if (method == "turn/started") {
    return info("开始执行", "Codex 已开始处理这条消息。", "turn-started");
  }
  if (method == "item/agentMessage/delta") {
    return text_item("assistant-delta", either(text_of(p["delta"]), text_of(p["text"])),
                     text_of(p["itemId"]));
  }
  if (method == "item/reasoning/textDelta" || method == "item/reasoning/summaryTextDelta") {
    return text_item("reasoning-delta", either(text_of(p["delta"]), text_of(p["text"])));
  }
  if (method == "item/reasoning/summaryPartAdded") {
    // The index counts from zero and the text from one: index 2 reads "第 3 段". A missing index is
    // taken as 0, and plain() keeps the number free of decimals.
    const double index = number_of(p["summaryIndex"]).value_or(0);
    return info("推理摘要", "新增第 " + plain(index + 1) + " 段摘要。", "reasoning-summary-part");
  }
  // Commands, processes and file changes stream their output in the same shape; they differ in the
  // field that carries the id, which is why three are tried in turn.
  if (method == "item/commandExecution/outputDelta" || method == "command/exec/outputDelta" ||
      method == "process/outputDelta" || method == "item/fileChange/outputDelta") {
    return tool_output(
        either(text_of(p["itemId"]), either(text_of(p["callId"]), text_of(p["processId"]))),
        either(text_of(p["delta"]), text_of(p["chunk"])));
  }
  // Input typed into a running command is added to that tool's output, so it appears in place
  // among the printed text.
  if (method == "item/commandExecution/terminalInteraction") {
    return tool_output(either(text_of(p["itemId"]), text_of(p["processId"])), text_of(p["stdin"]));
  }
  if (method == "process/exited") {
    const std::string id = either(text_of(p["processId"]), text_of(p["itemId"]));
    if (id.empty()) return std::nullopt;
    // Success means exit code 0 or no code given. The detail line appears only when there is a
    // code, for example "exit 1".
    const auto code = p["exitCode"].as_i64();
    Object item{{"type", "tool-completed"},
                {"id", id},
                {"kind", "command"},
                {"title", "后台进程"},
                {"ok", !code || *code == 0}};
    if (code) item["detail"] = fmt::format("exit {}", *code);
    return Value(std::move(item));
  }
  if (method == "item/mcpToolCall/progress") {
    return tool_output(text_of(p["itemId"]), text_of(p["message"]));
  }
  if (method == "item/started") {
    auto tool = tool_description(p["item"]);
    if (!tool) return std::nullopt;
    (*tool)["type"] = "tool-started";
    return Value(std::move(*tool));
  }
  if (method == "item/completed") return item_completed(p["item"]);
  if (method == "rawResponseItem/completed") {
    return info("响应 item 完成",
                either(text_of(p["item"]["type"]), "Codex 完成了一条原始响应 item。"),
                "raw-response-item");
  }
  // This diff covers the whole turn and has a fixed id, which keeps it apart from the per-item
  // diffs of patch_updated(), whose id is the item's own or "file-change".
  if (method == "turn/diff/updated") {
    const std::string diff = text_of(p["diff"]);
    if (diff.empty()) return std::nullopt;
    return Value(Object{
        {"type", "diff-updated"}, {"id", "turn-diff"}, {"title", "本轮文件改动"}, {"diff", diff}});
  }
  if (method == "item/fileChange/patchUpdated") return patch_updated(p);
  if (method == "turn/plan/updated") return plan_updated(p);
  if (method == "item/plan/delta") return info("计划更新", text_of(p["delta"]), "plan-delta");
  if (method == "serverRequest/resolved") {
    // Like every text field, a request id that is not a string counts as none.
    return info("请求已处理", "request " + either(text_of(p["requestId"]), "已完成"),
                "server-request-resolved");
  }
  if (method == "item/autoApprovalReview/started") {
    return info("自动安全审查", "Codex 正在检查这次操作是否可以安全放行。",
                either(text_of(p["reviewId"]), "auto-review"));
  }
  if (method == "item/autoApprovalReview/completed") {
    return info("自动安全审查完成", "审查来源：" + either(text_of(p["decisionSource"]), "Codex"),
                either(text_of(p["reviewId"]), "auto-review-done"));
  }
  if (method == "hook/started") {
    return info(
        "Hook 开始",
        either(text_of(p["eventName"]), either(text_of(p["name"]), "Codex 正在运行 hook。")),
        text_of(p["hookId"]));
  }
  if (method == "hook/completed") {
    const std::string status = text_of(p["status"]);
    // The level follows the status text: "failed" gives a warning, while "completed" or an empty
    // status stays at info.
    return notice("Hook 完成", either(status, "Codex hook 已结束。"),
                  contains_any(status, {"fail", "error"}) ? "warning" : "info",
                  text_of(p["hookId"]));
  }
  if (method == "mcpServer/startupStatus/updated") {
    return info(
        "MCP 状态",
        either(text_of(p["serverName"]), either(text_of(p["name"]), "MCP 服务状态已更新。")),
        "mcp-status");
  }
  if (method == "mcpServer/oauthLogin/completed") {
    return info("MCP 授权完成", either(text_of(p["serverName"]), "MCP 服务已完成授权。"),
                "mcp-oauth");
  }
  if (method == "skills/changed") {
    return info("技能已更新", "本机 Codex 技能发生变化。", "skills-changed");
  }
  if (method == "app/list/updated") {
    return info("应用列表已更新", "Codex 可用应用发生变化。", "app-list");
  }
  if (method == "account/updated") {
    std::string joined;
    // Either part may be missing; what is present is joined with a dot, and with neither the
    // default text is used.
    for (const auto* key : {"authMode", "planType"}) {
      if (auto part = text_of(p[key]); !part.empty())
        joined += (joined.empty() ? "" : " · ") + part;
    }
    return info("账户已更新", either(joined, "Codex 账户状态发生变化。"), "account-updated");
  }
  if (method == "account/rateLimits/updated") {
    return info("限额已更新", "Codex 账户限额信息发生变化。", "rate-limits");
  }
  if (method == "fs/changed") {
    return info("文件已变化", either(text_of(p["path"]), "电脑上的文件发生变化。"), "fs-changed");
  }
  if (method == "thread/compacted") {
    return info("上下文已压缩", "Codex 已压缩上下文，后续会继续沿用当前任务。", "compacted");
  }
  if (method == "thread/realtime/started") {
    return info("实时会话已开始",
                either(text_of(p["realtimeSessionId"]),
                       either(text_of(p["version"]), "Codex 实时会话已启动。")),
                "realtime-started");
  }
  if (method == "thread/realtime/itemAdded") {
    return info("实时会话更新", "Codex 添加了一条实时会话 item。", "realtime-item");
  }
  if (method == "thread/realtime/transcript/delta") {
    // Spoken assistant text uses the same event type as agent message deltas but carries no item
    // id. Other roles become notices instead, so their words are not shown as the assistant's.
    if (text_of(p["role"]) == "assistant") return text_item("assistant-delta", text_of(p["delta"]));
    return info("实时转写", text_of(p["delta"]), "realtime-transcript");
  }
  if (method == "thread/realtime/transcript/done") {
    if (text_of(p["role"]) == "assistant")
      return text_item("assistant-message", text_of(p["text"]));
    return info("实时转写完成", text_of(p["text"]), "realtime-transcript-done");
  }
  if (method == "thread/realtime/outputAudio/delta") {
    return info("实时音频", "Codex 返回了一段音频输出。", "realtime-audio");
  }
  if (method == "thread/realtime/sdp") {
    return info("实时连接", "Codex 返回了实时连接 SDP。", "realtime-sdp");
  }
  if (method == "thread/realtime/error") {
    return error_item(either(text_of(p["message"]), "实时会话出错"));
  }
  if (method == "thread/realtime/closed") {
    return info("实时会话已关闭", either(text_of(p["reason"]), "Codex 实时会话已关闭。"),
                "realtime-closed");
  }
  if (method == "model/rerouted") {
    // The arrow is always part of the message, so notice() never finds it blank, even if both
    // model names are missing. A reason is added in brackets: "a → b（limit）".
    std::string message = text_of(p["fromModel"]) + " → " + text_of(p["toModel"]);
    if (auto reason = text_of(p["reason"]); !reason.empty()) message += "（" + reason + "）";
    return notice("模型已切换", message, "warning", "model-rerouted");
  }
  if (method == "model/verification") {
    return info("模型验证",
                either(text_of(p["message"]), either(text_of(p["status"]), "Codex 完成模型验证。")),
                "model-verification");
  }
  if (method == "model/safetyBuffering/updated") {
    return info("安全缓冲", either(text_of(p["message"]), "Codex 更新了安全缓冲状态。"),
                "safety-buffering");
  }
  if (method == "turn/moderationMetadata") {
    return info("内容检查", "Codex 更新了本轮内容检查信息。", "moderation");
  }
  // This and the next three warnings pass the server's message without a default, so one with an
  // empty message is dropped by notice().
  if (method == "warning") return notice("Codex 警告", text_of(p["message"]), "warning", "warning");
  if (method == "guardianWarning") {
    return notice("安全警告", text_of(p["message"]), "danger", "guardian-warning");
  }
  if (method == "deprecationNotice") {
    return notice("兼容性提示", text_of(p["message"]), "warning", "deprecation");
  }
  if (method == "configWarning") {
    return notice("配置提醒", text_of(p["message"]), "warning", "config-warning");
  }
  if (method == "windows/worldWritableWarning") return world_writable(p);
  if (method == "windowsSandbox/setupCompleted") {
    return success_notice(p, "Windows sandbox 状态", "已完成：" + text_of(p["mode"]),
                          "Windows sandbox 设置未成功。", "windows-sandbox-setup");
  }
  if (method == "account/login/completed") {
    return success_notice(p, "账户登录流程", "登录流程已完成。", "登录流程未成功。",
                          "account-login");
  }
  if (method == "externalAgentConfig/import/progress") {
    return info("导入配置", either(text_of(p["message"]), "Codex 正在导入外部 agent 配置。"),
                "external-import");
  }
  if (method == "externalAgentConfig/import/completed") {
    return info("导入完成", either(text_of(p["message"]), "外部 agent 配置导入完成。"),
                "external-import-done");
  }
  if (method == "fuzzyFileSearch/sessionUpdated") {
    const std::string query = text_of(p["query"]);
    return info("文件搜索",
                query.empty() ? std::string("文件搜索结果已更新。") : "正在搜索：" + query,
                "file-search");
  }
  if (method == "fuzzyFileSearch/sessionCompleted") {
    return info("文件搜索完成", "Codex 文件搜索已结束。", "file-search-done");
  }
  if (method == "turn/completed") return Value(Object{{"type", "turn-completed"}});
  if (method == "error") {
    // The message may stand at the top level or inside "error"; the default text covers the case
    // where neither is a non-empty string.
    return error_item(
        either(text_of(p["message"]), either(text_of(p["error"]["message"]), "服务端错误")));
  }
  // Methods that are not listed above produce no event, so an unfamiliar one is ignored instead of
  // being reported as an error.
  return std::nullopt;
}

}  // namespace pelmora::tessary::runtime
