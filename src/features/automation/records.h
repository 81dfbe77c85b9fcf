#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"
#include "core/json/value.h"

namespace pelmora::automation {

/// Where the running desktop listens for the desktop CLI: the content of "cli-endpoint.json".
struct Endpoint {
  std::uint16_t port = 0;
  std::string token;

  static constexpr auto json =
      record("Endpoint", field("port", &Endpoint::port), field("token", &Endpoint::token));
};

/// One call of "/rpc": the method's name, and its arguments in whatever shape the method takes.
struct RpcRequest {
  std::string method;
  json::Value params;

  static constexpr auto json = record("Request", field("method", &RpcRequest::method),
                                      field("params", &RpcRequest::params).defaulted());
};

/// The process that a delegated Codex run reports from: the desktop CLI's own.
struct TaskInfo {
  std::uint32_t pid = 0;
  std::string cwd;
  /// "CLI", "exec", "resume", "review" or "app-server".
  std::string command;

  static constexpr auto json =
      record("TaskInfo", field("pid", &TaskInfo::pid), field("cwd", &TaskInfo::cwd),
             field("command", &TaskInfo::command));
};

/// One line of the operation log: a step of a desktop request or of a Codex task.
struct OperationLog {
  std::string id;
  std::int64_t at_ms = 0;
  std::string method;
  std::string status;
  std::optional<TaskInfo> task;
  std::optional<std::int32_t> exit_code;

  static constexpr auto json =
      record("OperationLog", field("id", &OperationLog::id), field("atMs", &OperationLog::at_ms),
             field("method", &OperationLog::method), field("status", &OperationLog::status),
             // An array may end after the status: the task and the exit code are then none.
             field("task", &OperationLog::task).defaulted().omitted_when_empty(),
             field("exitCode", &OperationLog::exit_code).defaulted().omitted_when_empty());

  /// Whether the operation goes on after this entry.
  bool is_open() const;
};

}  // namespace pelmora::automation
