#pragma once

#include <array>
#include <string>

#include "core/platform/windows/win32.h"

namespace pelmora::platform::native {

/// Our end of a pipe to a child. Nothing here blocks: a transfer is begun, and collected once its
/// event is set. It is a named pipe, since anonymous ones cannot do that.
class Pipe {
 public:
  enum class Direction { ToChild, FromChild };

  Pipe() = default;
  /// The system holds pointers into this object during a transfer.
  Pipe(const Pipe&) = delete;
  ~Pipe() { close(); }

  /// Opens the pipe and returns the child's end, which is inheritable.
  Result<Handle> open(Direction direction);
  bool is_open() const { return static_cast<bool>(handle_); }
  void close();

  /// Each does nothing while a transfer is under way. A pipe that the child has left closes.
  void begin_read();
  void begin_write(std::string_view bytes);

  /// Set when the transfer under way has ended; null without one.
  HANDLE event() const { return busy_ ? event_.get() : nullptr; }
  /// The bytes that a transfer has read or written since the last call.
  std::string_view collect();

 private:
  static constexpr DWORD kChunkSize = 64 * 1024;

  void note_begun(BOOL done_at_once);

  Handle handle_;
  Handle event_;
  OVERLAPPED transfer_{};
  bool busy_ = false;
  std::array<char, kChunkSize> chunk_;
};

}  // namespace pelmora::platform::native
