/*
 * Turns command words into calls on the running desktop's local endpoint. run_desktop_cli splits
 * off the endpoint file path and passes the remaining words to desktop_cli_main, which reads the
 * port and token that later calls carry. Words after "desktop" become one request and one printed
 * result; words after "codex" lead to a child process whose start and end are reported through the
 * same endpoint. Failures travel upwards as Result values, and run_desktop_cli prints them to
 * stderr and returns 1.
 */
#include "features/automation/cli/desktop_cli.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "core/base/utf8.h"
#include "core/json/json.h"
#include "core/net/blocking_http_client.h"
#include "core/net/url.h"
#include "core/platform/console.h"
#include "core/platform/environment.h"
#include "core/platform/folders.h"
#include "core/platform/process.h"
#include "core/platform/watched_process.h"
#include "core/store/files.h"

namespace pelmora::automation {
namespace {

using namespace std::chrono_literals;

// Bounds a whole call, so a desktop that accepts a request but stays silent ends it with an error
// instead of hanging the command.
constexpr auto kCallLimit = 125s;
constexpr std::size_t kMaxReceipt = 16 * 1024 * 1024;

constexpr std::string_view kUsage =
    "pelmora codex [原生 Codex 参数...]\n"
    "pelmora desktop status|logs [--json]\n"
    "pelmora desktop access disable\n"
    "pelmora desktop service start|stop\n"
    "pelmora desktop providers list|use <id>\n"
    "pelmora desktop settings get\n"
    "pelmora desktop settings set networkProxy direct|system\n"
    "pelmora desktop settings set codexDefaults '<JSON>'\n"
    "pelmora desktop settings set contextWindow '<JSON>'\n"
    "pelmora desktop open <page>\n"
    "\n"
    "需要 Pelmora Desktop 正在运行。Codex 命令还需要中转服务已开启。\n"
    "停止服务需要在 Desktop 中确认，历史会话不会被删除。\n";

Result<CliEndpoint> read_endpoint(const Path& file) {
  // Whole, whatever its size: only a file that cannot be read as text means the desktop is not on.
  const auto text = read_file(file);
  // Tested before parsing, so bytes that are not UTF-8 give the "start the desktop" message, while
  // readable text that is no valid record gives the other one.
  if (!text || !is_valid_utf8(*text)) {
    return fail("请先启动 Pelmora Desktop，并在「Pelmora CLI」中开启「启用 Pelmora CLI」。");
  }
  // Read as the record that the desktop writes: a key given twice makes the file unusable.
  return or_fail(json::parse<CliEndpoint>(*text), "本机访问凭据不可用，请在 Desktop 中重新启用。");
}

/// The Codex configuration folder that a Codex started from here would use.
Result<Path> caller_codex_home(const platform::Environment& environment) {
  // Taken as written, even when relative; run_codex resolves it against the current folder before
  // comparing.
  if (const auto set = environment.get("CODEX_HOME")) return Path(*set);
  const auto home = platform::home_folder(environment);
  if (!home) return fail("无法定位本机 Codex 配置目录");
  return *home / ".codex";
}

// Looks at the first word alone: "exec" followed by a prompt gives "exec", but an option placed
// before "exec" gives "CLI". The other words, such as a prompt, are not part of the task report.
std::string command_label(const std::vector<std::string>& words) {
  if (words.empty()) return "CLI";
  for (const std::string_view known : {"app-server", "exec", "resume", "review"}) {
    if (words.front() == known) return std::string(known);
  }
  return "CLI";
}

/// "codex …": runs the desktop's Codex CLI with the words unchanged, reported as a task.
Result<int> run_codex(const CliEndpoint& endpoint, const std::vector<std::string>& words) {
  // The checks on program and folders all come before codex.task.start, so a refusal there leaves
  // no task registered with the desktop.
  const json::Value resolved = TRY(desktop_cli_request(endpoint, "codex.resolve", json::Object{}));
  const auto program = resolved["path"].as_string();
  if (!program) return fail("未找到可用的 Codex CLI");
  const platform::Environment environment = platform::Environment::current();
  const Path caller = TRY(caller_codex_home(environment));
  const auto desktop = resolved["codexHome"].as_string();
  if (!desktop) return fail("无法确认本机配置目录");
  std::error_code error;
  // Canonical paths make two spellings of one folder equal, for instance a symbolic link and its
  // target. The folder has to exist, otherwise this reports an error.
  const Path caller_canonical = std::filesystem::canonical(caller, error);
  if (error) return fail("无法读取调用方的 Codex 配置目录");
  const Path desktop_canonical = std::filesystem::canonical(Path(*desktop), error);
  if (error) return fail("无法读取 Desktop 的配置目录");
  if (caller_canonical != desktop_canonical) {
    return fail("CODEX_HOME 与 Desktop 使用的配置目录不同，请使用同一配置目录。");
  }

  const Path cwd = std::filesystem::current_path(error);
  if (error || !is_valid_utf8(cwd.string())) return fail("无法读取当前工作目录");
  // The pid is that of this process, because Codex has not been started yet.
  const json::Value started =
      TRY(desktop_cli_request(endpoint, "codex.task.start",
                              json::Object{{"pid", platform::current_process_id()},
                                           {"cwd", to_utf8(cwd)},
                                           {"command", command_label(words)}}));
  const auto task = started["id"].as_string();
  if (!task) return fail("无法确认任务日志登记");
  const std::string id(*task);

  // Tells two failures of run_in_console apart: still false means that Codex never started, true
  // means that it started but its exit code could not be obtained.
  bool running = false;
  const auto exit_code = platform::run_in_console(
      {.program = to_path(*program), .arguments = words, .environment = environment}, [&] {
        running = true;
        // The result is dropped because a lost report must not disturb a Codex that is already
        // running.
        std::ignore = desktop_cli_request(endpoint, "codex.task.running", json::Object{{"id", id}});
      });
  // Once Codex runs, its end is not ours to report: the desktop sees the process go.
  if (!exit_code && running) {
    return fail("无法读取 Codex CLI 退出结果: " + exit_code.error().message);
  }
  if (!exit_code) {
    // Carries no exitCode, since no process ran to produce one. This closes the task registered
    // above.
    std::ignore = desktop_cli_request(endpoint, "codex.task.finish", json::Object{{"id", id}});
    return fail("无法启动 Codex CLI: " + exit_code.error().message);
  }
  std::ignore = desktop_cli_request(endpoint, "codex.task.finish",
                                    json::Object{{"id", id}, {"exitCode", *exit_code}});
  // Codex's own code becomes the exit code of the whole command: a 3 here passes unchanged through
  // desktop_cli_main and run_desktop_cli.
  return *exit_code;
}

}  // namespace

Result<DesktopCommand> parse_desktop_command(std::vector<std::string> words) {
  // Has to precede the count below: "--json status --json" shrinks to one word and then matches
  // the "status" form.
  std::erase(words, "--json");
  // Compares leading words only, so each use pairs it with an exact count. "open lab" matches with
  // count 2 and leaves words[1] as the page, while "status now" matches no form.
  const auto is = [&](std::initializer_list<std::string_view> fixed) {
    if (words.size() < fixed.size()) return false;
    std::size_t index = 0;
    for (const auto word : fixed) {
      if (words[index++] != word) return false;
    }
    return true;
  };
  const std::size_t count = words.size();
  if (count == 1 && is({"status"})) return DesktopCommand{"desktop.status", json::Object{}};
  if (count == 1 && is({"logs"})) return DesktopCommand{"desktop.logs", json::Object{}};
  if (count == 2 && is({"open"})) {
    return DesktopCommand{"desktop.open", json::Object{{"page", words[1]}}};
  }
  if (count == 2 && is({"access", "disable"})) {
    return DesktopCommand{"desktop.access.disable", json::Object{}};
  }
  if (count == 2 && is({"service", "start"})) {
    return DesktopCommand{"desktop.service.start", json::Object{}};
  }
  if (count == 2 && is({"service", "stop"})) {
    return DesktopCommand{"desktop.service.stop", json::Object{}};
  }
  if (count == 2 && is({"settings", "get"})) {
    return DesktopCommand{"desktop.settings.get", json::Object{}};
  }
  if (count == 2 && is({"providers", "list"})) {
    return DesktopCommand{"desktop.providers.list", json::Object{}};
  }
  if (count == 3 && is({"providers", "use"})) {
    return DesktopCommand{"desktop.providers.use", json::Object{{"id", words[2]}}};
  }
  if (count == 4 && is({"settings", "set"})) {
    json::Value value = words[3];
    // networkProxy takes its word as plain text, so system needs no quotes. Other keys take JSON:
    // contextWindow 200000 is sent as a number, and abc is refused. Key names are not checked here
    // but passed on to the desktop.
    if (words[2] != "networkProxy") {
      auto parsed = json::parse(words[3]);
      if (!parsed) return fail("设置值必须是有效 JSON");
      value = std::move(*parsed);
    }
    return DesktopCommand{"desktop.settings.set",
                          json::Object{{"key", words[2]}, {"value", std::move(value)}}};
  }
  return fail("命令无效，请运行 pelmora --help 查看 Desktop 管理命令。");
}

Result<json::Value> desktop_cli_request(const CliEndpoint& endpoint, const std::string& method,
                                        const json::Value& params) {
  // Never through a proxy, and never to another address than the one in the endpoint file.
  net::BlockingHttpClient client(net::NetworkAccess{});
  const auto url =
      TRY(net::Url::parse("http://127.0.0.1:" + std::to_string(endpoint.port) + "/rpc"));
  auto response =
      client.send({.method = "POST",
                   .url = url,
                   .headers = {{"Authorization", "Bearer " + endpoint.token},
                               {"Content-Type", "application/json"}},
                   .body = json::to_text(json::Object{{"method", method}, {"params", params}}),
                   .limits = {.total = kCallLimit}});
  // The connection can also fail after the desktop has received the request, so the message calls
  // the outcome unconfirmed and nothing is sent again.
  if (!response) {
    return fail("无法连接 Pelmora Desktop。请确认应用正在运行；操作结果未确认时请勿自动重试。");
  }
  constexpr std::string_view kUnreadable = "无法读取 Desktop 回执，操作结果未确认，请勿自动重试。";
  const auto body = response->read_all(kMaxReceipt);
  if (!body) return fail(std::string(kUnreadable));
  const auto receipt = json::parse(*body);
  if (!receipt) return fail(std::string(kUnreadable));
  // Looked up before the result, so a receipt holding both counts as a failure. The key's presence
  // decides: a null error still fails, with the general message because it holds no text.
  if (const json::Value* error = receipt->find("error")) {
    if (const auto text = error->as_string()) return fail(std::string(*text));
    return fail("Desktop 操作未完成");
  }
  // A null result is still a success, because the pointer tells only whether the key exists.
  if (const json::Value* result = receipt->find("result")) return *result;
  return fail("Desktop 未返回有效回执");
}

Result<int> desktop_cli_main(const Path& endpoint_file, const std::vector<std::string>& words) {
  // Answered before the endpoint file is read, so help works while the desktop is off.
  if (words.empty() || words.front() == "-h" || words.front() == "--help") {
    platform::write_text(stdout, kUsage);
    return 0;
  }
  const CliEndpoint endpoint = TRY(read_endpoint(endpoint_file));
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (words.front() == "codex") return run_codex(endpoint, rest);
  if (words.front() != "desktop") return fail("请选择 codex 或 desktop 命令。");
  for (const auto& word : rest) {
    // These words go into JSON text, which must be UTF-8. Words for Codex skip this check because
    // they are handed to the process as they are.
    if (!is_valid_utf8(word)) return fail("Desktop 管理参数必须是有效文本");
  }
  const DesktopCommand command = TRY(parse_desktop_command(rest));
  const json::Value result = TRY(desktop_cli_request(endpoint, command.method, command.params));
  // Output is JSON whether or not "--json" was given, which is why the parser can discard that
  // word.
  platform::write_text(stdout, json::to_text(result, json::Style::Pretty) + "\n");
  return 0;
}

int run_desktop_cli(const std::vector<std::string>& arguments) {
  // First, so that everything this role prints reaches the console that it was called from.
  platform::attach_parent_console();
  // Element 0 is the role switch and element 1 the endpoint file, so both must exist before the
  // words are cut out from element 2 on. With exactly two elements the words are empty and the
  // usage text is printed.
  if (arguments.size() < 2) {
    platform::write_text(stderr, "缺少本机访问凭据路径\n");
    return 1;
  }
  const std::vector<std::string> words(arguments.begin() + 2, arguments.end());
  const Result<int> outcome = desktop_cli_main(to_path(arguments[1]), words);
  // Pushes buffered output out before an error text or the exit code follows.
  std::fflush(stdout);
  if (outcome) return *outcome;
  platform::write_text(stderr, outcome.error().message + "\n");
  return 1;
}

}  // namespace pelmora::automation
