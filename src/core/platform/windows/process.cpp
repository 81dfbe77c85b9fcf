#include <array>
#include <tuple>
#include <vector>

#include "core/base/scope_exit.h"
#include "core/platform/native_process.h"
#include "core/platform/windows/command_line.h"
#include "core/platform/windows/pipe.h"
#include "core/platform/windows/win32.h"

namespace pelmora::platform {
namespace native {
namespace {

constexpr UINT kKilledExitCode = 1;

struct Started {
  DWORD id;
  Handle process;
  Handle thread;
};

Result<Started> create_process(const Command& command, DWORD flags, STARTUPINFOEXW startup = {}) {
  auto line = TRY(to_command_line(command));
  startup.StartupInfo.cb = sizeof(startup);
  const bool inherits = startup.lpAttributeList != nullptr;
  const wchar_t* folder = command.working_folder.empty() ? nullptr : command.working_folder.c_str();
  PROCESS_INFORMATION created{};
  TRY(checked(
      ::CreateProcessW(line.application.c_str(), line.line.data(), nullptr, nullptr, inherits,
                       flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       line.environment_block.data(), folder, &startup.StartupInfo, &created)));
  return Started{created.dwProcessId, Handle(created.hProcess), Handle(created.hThread)};
}

/// Hands the child its three streams and no other handle, not even the pipes of a child that
/// another thread is starting.
Result<Started> create_with_streams(const Command& command, DWORD flags,
                                    std::array<HANDLE, 3> streams) {
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<std::byte> storage(size);
  auto* const list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  TRY(checked(::InitializeProcThreadAttributeList(list, 1, 0, &size)));
  const ScopeExit delete_list([&] { ::DeleteProcThreadAttributeList(list); });
  TRY(checked(::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                          streams.data(), sizeof(streams), nullptr, nullptr)));

  STARTUPINFOEXW startup{};
  startup.lpAttributeList = list;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams[0];
  startup.StartupInfo.hStdOutput = streams[1];
  startup.StartupInfo.hStdError = streams[2];
  return create_process(command, flags, startup);
}

/// The child's end of a standard stream.
Result<Handle> open_stream(bool piped, Pipe& pipe, Pipe::Direction direction) {
  if (piped) return pipe.open(direction);
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  return owned(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                             nullptr));
}

/// The tree is a job object, which the system also ends should this process crash.
class WindowsProcess final : public Process {
 public:
  ~WindowsProcess() override {
    if (process_) kill_tree();
  }

  Result<> start(const Command& command, const Pipes& pipes) {
    job_ = TRY(owned(::CreateJobObjectW(nullptr, nullptr)));
    TRY(limit_job(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE));
    const auto in = TRY(open_stream(pipes.input, input_pipe_, Pipe::Direction::ToChild));
    const auto out = TRY(open_stream(pipes.output, output_pipe_, Pipe::Direction::FromChild));
    const auto err = TRY(open_stream(pipes.errors, errors_pipe_, Pipe::Direction::FromChild));
    note_open_pipes();

    // Suspended until it is in the job, so that none of its children can be born outside.
    auto started = TRY(create_with_streams(command, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                                           {in.get(), out.get(), err.get()}));
    id = started.id;
    process_ = std::move(started.process);
    TRY(checked(::AssignProcessToJobObject(job_.get(), process_.get())));
    return checked(::ResumeThread(started.thread.get()) != static_cast<DWORD>(-1));
  }

  Result<bool> pump(std::chrono::milliseconds timeout) override {
    input_pipe_.begin_write(unsent);
    output_pipe_.begin_read();
    errors_pipe_.begin_read();
    if (!note_open_pipes()) TRY(wait_for_event(timeout));

    has_exited();
    const auto sent = input_pipe_.collect();
    const auto new_output = output_pipe_.collect();
    const auto new_errors = errors_pipe_.collect();
    unsent.erase(0, sent.size());
    output.unread += new_output;
    errors.unread += new_errors;
    note_open_pipes();
    return !sent.empty() || !new_output.empty() || !new_errors.empty();
  }

  void close_input() override {
    input_pipe_.close();
    input_open = false;
  }

  bool has_exited() override {
    note_exit(0);
    return exit_code.has_value();
  }

  void kill_tree() override {
    if (!std::exchange(owns_tree_, false)) return;
    ::TerminateJobObject(job_.get(), kKilledExitCode);
    ::TerminateProcess(process_.get(), kKilledExitCode);  // In case it never got into the job.
    note_exit(INFINITE);
  }

  void release_tree() override {
    owns_tree_ = false;
    std::ignore = limit_job(0);
  }

 private:
  Result<> limit_job(DWORD flags) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = flags;
    return checked(::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                             sizeof(limits)));
  }

  /// Returns whether that was news.
  bool note_open_pipes() {
    const auto now =
        std::tuple(input_pipe_.is_open(), output_pipe_.is_open(), errors_pipe_.is_open());
    auto noted = std::tie(input_open, output.open, errors.open);
    const bool changed = noted != now;
    noted = now;
    return changed;
  }

  Result<> wait_for_event(std::chrono::milliseconds timeout) {
    std::vector<HANDLE> events = {exit_code ? nullptr : process_.get(), input_pipe_.event(),
                                  output_pipe_.event(), errors_pipe_.event()};
    std::erase(events, nullptr);
    if (events.empty()) return {};
    return checked(::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
                                            static_cast<DWORD>(timeout.count())) != WAIT_FAILED);
  }

  void note_exit(DWORD timeout) {
    if (exit_code || ::WaitForSingleObject(process_.get(), timeout) != WAIT_OBJECT_0) return;
    DWORD code = kKilledExitCode;
    ::GetExitCodeProcess(process_.get(), &code);
    exit_code = static_cast<int>(code);
  }

  Handle job_;
  Handle process_;
  Pipe input_pipe_;
  Pipe output_pipe_;
  Pipe errors_pipe_;
  bool owns_tree_ = true;
};

}  // namespace

Result<std::unique_ptr<Process>> spawn(const Command& command, const Pipes& pipes) {
  auto process = std::make_unique<WindowsProcess>();
  TRY(process->start(command, pipes));
  return process;
}

Result<> spawn_detached(const Command& command, Console console) {
  const DWORD flags = console == Console::NewWindow ? CREATE_NEW_CONSOLE : CREATE_NO_WINDOW;
  // Whoever started us may have put us into a job that ends with us, and may forbid leaving it.
  auto started = create_process(command, flags | CREATE_BREAKAWAY_FROM_JOB);
  if (!started && started.error().code.value() == ERROR_ACCESS_DENIED) {
    started = create_process(command, flags);
  }
  if (!started) return std::unexpected(started.error());
  return {};
}

Result<std::optional<int>> spawn_detached_watched(const Command& command,
                                                  std::chrono::milliseconds wait) {
  auto started = create_process(command, CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB);
  if (!started && started.error().code.value() == ERROR_ACCESS_DENIED) {
    started = create_process(command, CREATE_NO_WINDOW);
  }
  if (!started) return std::unexpected(started.error());
  const auto milliseconds = static_cast<DWORD>(std::min<std::int64_t>(wait.count(), INFINITE - 1));
  if (::WaitForSingleObject(started->process.get(), milliseconds) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  TRY(checked(::GetExitCodeProcess(started->process.get(), &code)));
  return static_cast<int>(code);
}

}  // namespace native

std::uint32_t current_process_id() {
  return ::GetCurrentProcessId();
}

bool is_process_running(std::uint32_t id) {
  const native::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

bool is_process_running_since(std::uint32_t id, std::chrono::system_clock::time_point time) {
  const native::Handle process(
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
  if (::WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return true;
  // Hundreds of nanoseconds since 1601, the Unix epoch 11,644,473,600 s later.
  using namespace std::chrono;
  using Ticks = duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const auto since_1601 =
      Ticks((static_cast<std::int64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
  const auto started =
      system_clock::time_point(duration_cast<system_clock::duration>(since_1601 - 11'644'473'600s));
  constexpr auto kSlack = 2s;
  return started <= time + kSlack;
}

}  // namespace pelmora::platform
