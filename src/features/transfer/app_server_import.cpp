/*
 * Turns a conversation into a session history in a temporary home, starts an app-server whose HOME
 * is that folder, and talks to it line by line: initialize, detect, import, completion, read back,
 * then the project if one is given. Requests go out one at a time, and each answer is matched to
 * its request by id. The history written and the check of the thread read back take their messages
 * from the same function, so both work from one list. An early return ends the child through its
 * channel before the temporary home goes. Rollback uses the same channel with a child of its own.
 */
#include "features/transfer/app_server_import.h"

#include <deque>
#include <filesystem>

#include <fmt/core.h>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/json/json.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "features/transfer/step_error.h"
#include "features/transfer/temp_folder.h"

namespace pelmora::transfer {
namespace {

namespace fs = std::filesystem;
using json::Object;
using json::Value;

constexpr std::string_view kTimedOut = "聊天导入响应超时。";
constexpr std::string_view kCannotStart = "本机任务程序暂时无法启动。";
constexpr std::string_view kCannotPrepare = "暂时无法准备聊天导入。";
constexpr std::string_view kCheckFailed = "导入后的记录校验失败,未保留不完整会话。";
constexpr std::string_view kCompleted = "externalAgentConfig/import/completed";
constexpr std::string_view kSessionFolder = ".claude/projects/pelmora-transfer";
/// Replies such as a long thread read back come as one line each.
constexpr std::size_t kMaxUnreadOutput = std::size_t{1} << 30;

/// One started app-server, spoken to one message a line.
class Channel {
 public:
  // Takes over the child. The timeout is a length and not a point in time: each write and each
  // awaited message starts its own deadline from it.
  Channel(platform::Child child, std::chrono::milliseconds timeout)
      : child_(std::move(child)), timeout_(timeout) {}
  // A copy would kill the same process a second time. Deleting the copy constructor also leaves
  // the class without a move, so a channel stays where it was built and is passed by reference.
  Channel(const Channel&) = delete;
  ~Channel() { child_.kill_tree(); }

  // Carries no id, so there is no answer to wait for: success means that the line was written, not
  // that the app-server accepted it.
  Result<> notify(std::string_view method, Value params) {
    return write(Object{{"method", method}, {"params", std::move(params)}});
  }

  // Within one channel each request needs its own id, as answers are told apart by nothing else. A
  // late answer to request 4 is thus passed over while 5 is awaited.
  Result<> request(std::uint64_t id, std::string_view method, Value params) {
    return write(Object{{"id", id}, {"method", method}, {"params", std::move(params)}});
  }

  /// The response to `id`; what comes before it is passed over, except a completion, which the
  /// app-server may send before it answers the import that it completes.
  Result<Value> response(std::uint64_t id) {
    return next([&](Value& message) {
      if (const Value* got = message.find("id"); got && got->as_u64() == id) return true;
      if (message["method"].as_string() == kCompleted) early_completions_.push_back(message);
      return false;
    });
  }

  /// The completion notification of the import `import_id`.
  Result<Value> completion(std::string_view import_id) {
    // Another import's completion carries another importId and must not end this wait, or its
    // thread would be taken for ours.
    const auto is_ours = [&](const Value& message) {
      return message["method"].as_string() == kCompleted &&
             message["params"]["importId"].as_string() == import_id;
    };
    // Completions set aside by response() have already been read from the child and will not come
    // again, so they are searched before any new line is awaited. The match is moved out: ask once
    // for each import.
    for (auto it = early_completions_.begin(); it != early_completions_.end(); ++it) {
      if (is_ours(*it)) return std::move(*it);
    }
    return next([&](Value& message) { return is_ours(message); });
  }

 private:
  Result<> write(const Value& message) {
    // The line feed ends the message, so the JSON text itself has to be a single line.
    auto written = child_.write(json::to_text(message) + "\n", platform::Deadline::after(timeout_));
    if (!written) return fail(written.error().message);
    return {};
  }

  template <class Accept>
  Result<Value> next(Accept accept) {
    // One deadline covers the whole wait, not each line. With 30 seconds, a server that sends an
    // unrelated line every second still runs out after 30 seconds.
    const auto deadline = platform::Deadline::after(timeout_);
    for (;;) {
      auto line = child_.read_line(deadline);
      // A failed read and a read that gives no line end in the same text.
      if (!line || !*line) return fail(std::string(kTimedOut));
      auto message = json::parse(**line);
      // Output that is not JSON is skipped and does not break the exchange.
      if (!message) continue;
      if (accept(*message)) return std::move(*message);
    }
  }

  platform::Child child_;
  std::chrono::milliseconds timeout_;
  std::deque<Value> early_completions_;
};

Value client_info(std::string_view name) {
  return Object{{"capabilities", Object{{"experimentalApi", true}}},
                {"clientInfo", Object{{"name", name}, {"version", "0.1.0"}}}};
}

// CODEX_HOME is the real one in both uses, so threads are made and deleted where Codex keeps them.
// HOME is replaced for the import alone, to make the written history the one found there.
Result<platform::Child> start_app_server(const AppServerImport& server,
                                         const std::optional<Path>& home) {
  platform::Environment environment = server.environment;
  environment.set("CODEX_HOME", to_utf8(server.codex_home));
  if (home) environment.set("HOME", to_utf8(*home));
  return platform::Child::start({server.executable, {"app-server"}, environment},
                                {.input = true, .output = true, .max_output = kMaxUnreadOutput});
}

// The member's presence decides, not its value: {"error": null} counts as a refusal too.
bool has_error(const Value& response) {
  return response.find("error") != nullptr;
}

/// Every text inside `value`, depth first, members in the order of their names.
void collect_texts(const Value& value, std::string& out, bool& first) {
  // `first` is kept apart from `out` being empty, because an empty text also takes its place: ""
  // and then "a" give "\na". Numbers, booleans and null add nothing.
  if (const auto text = value.as_string()) {
    if (!first) out += '\n';
    out += *text;
    first = false;
  } else if (const json::Array* array = value.as_array()) {
    for (const Value& element : *array) collect_texts(element, out, first);
  } else if (const Object* object = value.as_object()) {
    for (const auto& [name, member] : *object) collect_texts(member, out, first);
  }
}

/// The first success that names its new thread.
std::optional<std::string> imported_thread(const Value& completion) {
  // Results without a list of successes, and successes whose target is not a string, are stepped
  // over; a later one may still name the thread.
  for (const Value& result : completion["params"]["itemTypeResults"].elements()) {
    const Value* successes = result.find("successes");
    if (!successes || !successes->as_array()) continue;
    for (const Value& success : successes->elements()) {
      if (const auto target = success["target"].as_string()) return std::string(*target);
    }
  }
  return std::nullopt;
}

Result<std::string> import_exchange(Channel& channel,
                                    const chatpack::PortableConversation& conversation,
                                    const std::optional<std::string>& project_id) {
  TRY(channel.request(1, "initialize", client_info("pelmora_chat_transfer")));
  if (has_error(TRY(channel.response(1)))) {
    return fail("本机任务程序不支持聊天迁移,请先更新当前工具。");
  }
  TRY(or_fail(channel.notify("initialized", Object{}), kCannotStart));

  TRY(channel.request(2, "externalAgentConfig/detect",
                      Object{{"includeHome", true},
                             {"maxSessionAgeDays", 1},
                             {"maxSessions", 1},
                             {"migrationSource", "claude-code"}}));
  const Value detected = TRY(channel.response(2));
  json::Array sessions;
  for (const Value& item : detected["result"]["items"].elements()) {
    // The items go back to the app-server as they came, with members this code does not know.
    if (item.as_object() && item["itemType"].as_string() == "SESSIONS") sessions.push_back(item);
  }
  // The temporary home holds one session, so any other count means that the history was not
  // recognised as written.
  if (sessions.size() != 1) return fail("本机任务程序无法识别迁移记录,请先更新当前工具。");

  TRY(channel.request(3, "externalAgentConfig/import",
                      Object{{"migrationItems", std::move(sessions)},
                             {"migrationSource", "claude-code"},
                             {"providerId", "pelmora-chat-transfer"},
                             {"source", "pelmora-chat-transfer"}}));
  const Value started = TRY(channel.response(3));
  const auto import_id = started["result"]["importId"].as_string();
  if (!import_id || import_id->empty()) {
    return fail("本机任务程序未能开始导入,请先更新当前工具。");
  }
  // The answer to request 3 gives just the import's id; the thread's id comes with the completion,
  // which gets a full timeout of its own.
  const Value completion = TRY(channel.completion(*import_id));
  const auto thread_id = imported_thread(completion);
  if (!thread_id) return fail("本机任务程序未能完成导入,请检查记录后重试。");

  // A thread that cannot be read back whole is not kept, whatever kept the read from answering.
  const auto read = [&]() -> Result<Value> {
    // Inside the lambda TRY leaves the lambda and not the whole exchange, so a failed write or a
    // timeout still reaches the deletion below.
    TRY(channel.request(4, "thread/read",
                        Object{{"includeTurns", true}, {"threadId", *thread_id}}));
    return channel.response(4);
  }();
  if (!read || has_error(*read) || !thread_holds_every_message(*read, conversation)) {
    // The answer is awaited although its content is ignored: returning at once would destroy the
    // channel and kill the app-server, perhaps before it has deleted the thread.
    if (channel.request(5, "thread/delete", Object{{"threadId", *thread_id}})) {
      std::ignore = channel.response(5);
    }
    return fail(std::string(kCheckFailed));
  }

  // Comes after the check, when the thread is known to be whole. A failure here is logged and the
  // import still succeeds, without the project.
  if (project_id) {
    auto assigned = [&]() -> Result<Value> {
      TRY(channel.request(6, "thread/metadata/update",
                          Object{{"projectId", *project_id}, {"threadId", *thread_id}}));
      return channel.response(6);
    }();
    if (!assigned || has_error(*assigned)) {
      log_line(fmt::format(
          "codex chat transfer: thread/metadata/update 未能设置项目归属 (thread={})", *thread_id));
    }
  }
  return *thread_id;
}

/// Writes the session history: its title, then one line per message.
Result<> write_session_file(const Path& file, const chatpack::PortableConversation& conversation,
                            const std::string& cwd) {
  auto handle = platform::File::create(file);
  if (!handle) {
    return transfer_step_error("adapter_session", handle.error().message, kCannotPrepare);
  }
  const auto put = [&](const Value& line) -> Result<> {
    if (!handle->write(json::to_text(line) + "\n")) return fail(std::string(kCannotPrepare));
    return {};
  };
  TRY(put(Object{{"customTitle", conversation.title}, {"type", "custom-title"}}));
  const auto messages = chat_transfer_session_messages(conversation.events);
  // `messages` has a place for every event, empty ones included, so index i also finds the event's
  // own timestamp. A list without the gaps would shift them.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!messages[i]) continue;
    TRY(put(Object{{"cwd", cwd},
                   {"message", Object{{"content", messages[i]->content}}},
                   {"timestamp", conversation.events[i].created_at},
                   {"type", messages[i]->role}}));
  }
  return {};
}

}  // namespace

bool thread_holds_every_message(const Value& thread_read,
                                const chatpack::PortableConversation& conversation) {
  std::string haystack;
  bool first = true;
  collect_texts(thread_read["result"]["thread"]["turns"], haystack, first);
  // The thread reads back in the conversation's order, so each message is looked for after the
  // one before it first: searching the whole history for every message took minutes for a long
  // chat. A message found nowhere after it is looked for in the whole history, as the rule says.
  std::size_t from = 0;
  // With "hello there\nanswer" as the texts, "hello" is found at 0 and the search goes on from 5,
  // where "answer" is found at 12. After a match from the whole history, `from` moves back to the
  // end of that match.
  for (const auto& message : chat_transfer_session_messages(conversation.events)) {
    if (!message) continue;
    std::size_t at = haystack.find(message->content, from);
    if (at == std::string::npos) at = haystack.find(message->content);
    if (at == std::string::npos) return false;
    from = at + message->content.size();
  }
  return true;
}

std::optional<SessionMessage> chat_transfer_event_to_codex_item(
    const chatpack::PortableEvent& event) {
  // A payload with further members is not a plain message, as writing its text alone would lose
  // the rest.
  if (const Object* payload = event.payload.as_object(); payload && payload->size() == 1) {
    if (const auto text = event.payload["text"].as_string()) {
      // Trimming serves the test for blank text; the message keeps its spaces, so " hi " stays "
      // hi ".
      if (trim(*text).empty()) return std::nullopt;
      return SessionMessage{event.kind == "user.message" ? "user" : "assistant",
                            std::string(*text)};
    }
  }
  const Value carried = Object{{std::string(kTransferEventMember),
                                Object{{"kind", event.kind}, {"payload", event.payload}}}};
  return SessionMessage{"assistant", json::to_text(carried)};
}

std::vector<std::optional<SessionMessage>> chat_transfer_session_messages(
    const std::vector<chatpack::PortableEvent>& events) {
  std::vector<std::optional<SessionMessage>> messages;
  messages.reserve(events.size());
  bool user_seen = false;
  for (const chatpack::PortableEvent& event : events) {
    auto message = chat_transfer_event_to_codex_item(event);
    // Changes the role and leaves the content in its carried form. Once any message has the user's
    // role, later carried ones stay the assistant's.
    if (message && !user_seen && event.kind == "user.message") message->role = "user";
    user_seen = user_seen || (message && message->role == "user");
    messages.push_back(std::move(message));
  }
  return messages;
}

Result<std::string> import_with_session_adapter(const AppServerImport& server,
                                                const chatpack::PortableConversation& conversation,
                                                std::string_view work_dir,
                                                const std::optional<std::string>& project_id) {
  const Path folder = to_path(work_dir);
  std::error_code error;
  // Checked before anything is created, so a wrong folder leaves no temporary home and no process
  // behind.
  if (names_no_file(folder) || !fs::is_directory(folder, error)) {
    return fail("所选的工作目录不存在,请重新选择。");
  }
  const Path canonical = fs::canonical(folder, error);
  if (error)
    return transfer_step_error("adapter_workdir", error.message(), "暂时无法读取所选的工作目录。");
  const std::string cwd = to_utf8(canonical);
  // The session history is UTF-8 text: a folder name that is not cannot be written into it.
  if (!is_valid_utf8(cwd)) {
    return transfer_step_error("adapter_workdir", "the folder's name is not valid UTF-8",
                               "暂时无法读取所选的工作目录。");
  }

  // Declared before the channel and therefore destroyed after it: the child is ended first, then
  // its home is removed.
  auto home = TempFolder::create(server.temp_parent, kImportPrefix);
  if (!home) return transfer_step_error("adapter_temp", home.error().message, kCannotPrepare);
  const Path sessions = home->path() / to_path(kSessionFolder);
  fs::create_directories(sessions, error);
  if (error) return transfer_step_error("adapter_session_dir", error.message(), kCannotPrepare);
  // The file is written and its handle gone before the child starts, so detection cannot meet half
  // a history.
  TRY(write_session_file(sessions / "session.jsonl", conversation, cwd));
  // Codex makes its home on its first run only when it picks the folder itself; the importer is
  // told the folder, which on a computer where Codex has not run yet is not there.
  if (auto made = platform::create_folders(server.codex_home); !made) {
    return transfer_step_error("adapter_codex_home", made.error().message, kCannotPrepare);
  }

  auto child = start_app_server(server, home->path());
  if (!child) {
    return transfer_step_error("spawn_importer", child.error().message,
                               "本机任务程序暂时无法启动,请重启后重试。");
  }
  Channel channel(std::move(*child), server.reply_timeout);
  return import_exchange(channel, conversation, project_id);
}

// Needs the same codex_home as the import. No temporary home is made, so HOME is whatever the
// given environment holds.
Result<> rollback_imported_thread(const AppServerImport& server, std::string_view thread_id) {
  Channel channel(TRY(start_app_server(server, std::nullopt)), server.reply_timeout);
  TRY(channel.request(1, "initialize", client_info("pelmora_chat_transfer_rollback")));
  if (has_error(TRY(channel.response(1)))) return fail("initialize rejected");
  TRY(channel.notify("initialized", Object{}));
  TRY(channel.request(2, "thread/delete", Object{{"threadId", thread_id}}));
  if (has_error(TRY(channel.response(2)))) return fail("thread delete rejected");
  return {};
}

}  // namespace pelmora::transfer
