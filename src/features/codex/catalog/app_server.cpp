#include "features/codex/catalog/app_server.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/base/utf8.h"
#include "core/json/json.h"
#include "core/platform/files.h"
#include "core/platform/process.h"

namespace pelmora::codex {
namespace {

constexpr std::size_t kOutputBudget = 16 * 1024 * 1024;
constexpr int kMaxLines = 200;
constexpr std::string_view kTimedOut = "模型列表校验超时，请检查本机工具是否可以正常运行";

/// One app-server at a time: on its first run in a home, a second Codex started beside the first
/// fails to set up its state database and ends at once.
std::mutex server_mutex;

std::string list_request(std::uint64_t id, const json::Value& cursor) {
  const json::Value list = json::Object{
      {"id", id},
      {"jsonrpc", "2.0"},
      {"method", "model/list"},
      {"params", json::Object{{"cursor", cursor}, {"includeHidden", true}, {"limit", 200}}}};
  return json::to_text(list) + "\n";
}

std::string requests() {
  const json::Value initialize = json::Object{
      {"id", 1},
      {"jsonrpc", "2.0"},
      {"method", "initialize"},
      {"params",
       json::Object{{"capabilities", nullptr},
                    {"clientInfo",
                     json::Object{{"name", "pelmora"}, {"title", "Pelmora"}, {"version", "1"}}}}}};
  return json::to_text(initialize) + "\n" + list_request(2, nullptr);
}

/// Codex answers 200 models a page; a catalog with many relay models has more, and a check of the
/// first page alone would take it for one that did not take effect.
Result<json::Array> read_model_list(platform::Child& child, const platform::Deadline& deadline) {
  std::size_t budget = kOutputBudget;
  std::uint64_t awaited = 2;
  json::Array models;
  std::set<std::string> cursors;
  for (int lines = 0;; ++lines) {
    if (lines == kMaxLines) return fail("未能读到模型列表响应");
    auto line = child.read_line(deadline);
    if (!line) {
      if (line.error().code == platform::kTooMuchOutput) return fail("模型列表响应超过大小限制");
      return fail("读取失败：" + line.error().message);
    }
    if (!*line) return fail("模型校验进程提前退出");
    if (!is_valid_utf8(**line)) return fail("读取失败：stream did not contain valid UTF-8");
    if ((*line)->size() + 1 > budget) return fail("模型列表响应超过大小限制");
    budget -= (*line)->size() + 1;

    const auto message = json::parse(**line);
    if (!message || (*message)["id"].as_u64() != awaited) continue;
    if (const json::Value* error = message->find("error")) {
      return fail("当前工具拒绝读取模型列表：" + json::to_text(*error));
    }
    const json::Value& result = (*message)["result"];
    const json::Array* data = result["data"].as_array();
    if (!data) return fail("模型列表响应结构异常");
    models.insert(models.end(), data->begin(), data->end());

    // A cursor seen before would only list the same page again.
    const auto cursor = result["nextCursor"].as_string();
    if (!cursor || cursor->empty() || !cursors.emplace(*cursor).second) return models;
    if (auto written = child.write(list_request(++awaited, std::string(*cursor)), deadline);
        !written) {
      return fail("写入失败：" + written.error().message);
    }
  }
}

}  // namespace

Result<json::Array> codex_catalog_query_app_server(const Path& executable, const Path& home,
                                                   const platform::Environment& environment,
                                                   std::chrono::milliseconds timeout) {
  // Codex makes its home on its first run only when it picks the folder itself; told a folder that
  // is not there, as on a computer where Codex has not run yet, it ends at once.
  TRY(prefixed("启动模型校验进程失败：", platform::create_folders(home)));
  const std::scoped_lock one_at_a_time(server_mutex);
  platform::Environment child_environment = environment;
  child_environment.set("CODEX_HOME", to_utf8(home));
  auto child = TRY(prefixed(
      "启动模型校验进程失败：",
      platform::Child::start({executable, {"app-server"}, child_environment},
                             {.input = true, .output = true, .max_output = kOutputBudget + 1})));
  const auto deadline = platform::Deadline::after(timeout);
  auto models = [&]() -> Result<json::Array> {
    // A child that has exited already is told by its output, which has ended.
    if (auto written = child.write(requests(), deadline);
        !written && written.error().code != std::errc::broken_pipe) {
      return fail("写入失败：" + written.error().message);
    }
    return read_model_list(child, deadline);
  }();
  // Whatever the answer, the child and what it started end here.
  child.kill_tree();
  if (std::chrono::steady_clock::now() >= deadline.time) return fail(std::string(kTimedOut));
  return models;
}

std::vector<std::string> codex_catalog_entry_models(const json::Array& models) {
  std::vector<std::string> names;
  for (const json::Value& model : models) {
    const json::Value* name = model.find("model");
    if (!name) name = model.find("slug");
    if (name && name->as_string()) names.emplace_back(*name->as_string());
  }
  return names;
}

Result<> codex_catalog_verify_with_app_server(const Path& executable, const Path& home,
                                              const platform::Environment& environment,
                                              const std::vector<std::string>& expected,
                                              std::chrono::milliseconds timeout) {
  const auto models = TRY(codex_catalog_query_app_server(executable, home, environment, timeout));
  const auto names = codex_catalog_entry_models(models);
  const auto missing = std::ranges::count_if(expected, [&](const std::string& name) {
    return std::ranges::find(names, name) == names.end();
  });
  if (missing > 0) {
    return fail("模型目录未生效（" + std::to_string(missing) +
                " 个条目没有出现在当前工具的列表里）");
  }
  return {};
}

}  // namespace pelmora::codex
