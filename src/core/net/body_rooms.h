#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/net/client_request.h"

namespace boost::asio {
class io_context;
}

namespace pelmora::net {

/// Keeps the memory of large bodies that have gone, for the next bodies read on the same event
/// loop. A large body is mapped apart from the heap, so each one would map fresh pages, fault them
/// in and unmap them again, and unmapping interrupts every other thread of the process that runs
/// at that moment. What is kept is bounded, and it goes back to the system once no body has used
/// it for a while. Belongs to one event loop.
class BodyRooms {
 public:
  explicit BodyRooms(boost::asio::io_context& loop);
  ~BodyRooms();
  BodyRooms(const BodyRooms&) = delete;
  BodyRooms& operator=(const BodyRooms&) = delete;

  /// An empty string with room for at least `size` bytes where a kept room fits, and otherwise
  /// one without any. On the loop.
  std::string take(std::size_t size);

  /// Shares `bytes`. When the last owner lets go of them on the loop, their room is kept.
  SharedBytes share(std::string bytes);

  /// How many rooms are kept now.
  std::size_t kept() const;

 private:
  struct State;
  struct Shared;
  std::shared_ptr<State> state_;
};

}  // namespace pelmora::net
