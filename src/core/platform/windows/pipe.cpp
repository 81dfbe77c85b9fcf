#include "core/platform/windows/pipe.h"

#include <random>

namespace pelmora::platform::native {
namespace {

std::wstring unguessable_name() {
  std::random_device random;
  std::wstring name = LR"(\\.\pipe\pelmora)";
  for (int part = 0; part < 4; ++part) name += L'-' + std::to_wstring(random());
  return name;
}

}  // namespace

Result<Handle> Pipe::open(Direction direction) {
  const bool to_child = direction == Direction::ToChild;
  const auto name = unguessable_name();
  event_ = TRY(owned(::CreateEventW(nullptr, /*bManualReset=*/TRUE, FALSE, nullptr)));
  handle_ = TRY(owned(::CreateNamedPipeW(name.c_str(),
                                         (to_child ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                                             FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS,
                                         /*nMaxInstances=*/1, kChunkSize, kChunkSize, 0, nullptr)));

  // Node.js queries and sets the attributes of its standard streams.
  const DWORD access =
      to_child ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  return owned(::CreateFileW(name.c_str(), access, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
}

void Pipe::close() {
  if (std::exchange(busy_, false)) {
    DWORD count = 0;
    ::CancelIoEx(handle_.get(), &transfer_);
    ::GetOverlappedResult(handle_.get(), &transfer_, &count, /*bWait=*/TRUE);
  }
  handle_ = Handle();
}

void Pipe::begin_read() {
  if (!is_open() || busy_) return;
  transfer_ = {};
  transfer_.hEvent = event_.get();
  note_begun(::ReadFile(handle_.get(), chunk_.data(), kChunkSize, nullptr, &transfer_));
}

void Pipe::begin_write(std::string_view bytes) {
  if (!is_open() || busy_ || bytes.empty()) return;
  const auto size = static_cast<DWORD>(bytes.copy(chunk_.data(), kChunkSize));
  transfer_ = {};
  transfer_.hEvent = event_.get();
  note_begun(::WriteFile(handle_.get(), chunk_.data(), size, nullptr, &transfer_));
}

void Pipe::note_begun(BOOL done_at_once) {
  busy_ = done_at_once || ::GetLastError() == ERROR_IO_PENDING;
  if (!busy_) close();
}

std::string_view Pipe::collect() {
  if (!busy_) return {};
  DWORD count = 0;
  const bool succeeded = ::GetOverlappedResult(handle_.get(), &transfer_, &count, /*bWait=*/FALSE);
  if (!succeeded && ::GetLastError() == ERROR_IO_INCOMPLETE) return {};
  busy_ = false;
  if (!succeeded) close();
  return {chunk_.data(), succeeded ? count : 0};
}

}  // namespace pelmora::platform::native
