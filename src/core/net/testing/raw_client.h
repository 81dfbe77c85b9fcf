#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pelmora::net {

/// A blocking TCP client on the loopback interface, for tests that care about the exact bytes or
/// about when they are sent. Throws, and so fails the test, when it cannot connect or when a wait
/// outlasts all patience.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  RawClient(RawClient&&) noexcept;
  ~RawClient();

  /// Whether something listens on `port`.
  static bool can_connect(std::uint16_t port);

  /// False if the server has closed the connection.
  bool send(std::string_view bytes);

  /// Everything up to and including `marker`. Like `read`, it returns less if the connection ends.
  std::string read_until(std::string_view marker);
  std::string read(std::size_t size);
  std::string read_to_end();
  /// An HTTP response's head, with its blank line.
  std::string read_head() { return read_until("\r\n\r\n"); }

  /// Whether the end that a read met was a reset.
  bool was_reset() const;

  /// Ends our direction only.
  void finish_sending();
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelmora::net
