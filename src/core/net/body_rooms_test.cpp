/*
 * Checks that the rooms of bodies let go of on the loop are reused, stay bounded in number and
 * size, and go back after about a second without use. The tests run on their own thread and reach
 * the rooms through on_loop, which waits for the loop's answer. body_of also tells where a body's
 * bytes lie, so an equal address later proves that the same room came back.
 */
#include "core/net/body_rooms.h"

#include <chrono>
#include <future>
#include <thread>

#include "core/net/body_stream.h"
#include "core/net/event_loop.h"
#include "support/expect.h"

namespace pelmora::net {
namespace {

constexpr std::size_t kKiB = 1024;

/// Bytes in memory, whose length is told or not.
class InMemory final : public BodyStream {
 public:
  InMemory(std::string bytes, bool sized) : bytes_(stream_of(std::move(bytes))), sized_(sized) {}

  // next_into stays as inherited, so pieces lie outside the reader's room and read_all copies them
  // there.
  Task<Result<std::string_view>> next() override { return bytes_->next(); }
  std::optional<std::uint64_t> length() const override {
    return sized_ ? bytes_->length() : std::nullopt;
  }

 private:
  std::unique_ptr<BodyStream> bytes_;
  bool sized_;
};

class BodyRoomsTest : public ::testing::Test {
 protected:
  /// Runs `job` on the loop, where the rooms belong, and waits for it.
  template <class Job>
  auto on_loop(Job job) {
    // The posted lambda refers to this local task, so get() has to wait for its result before the
    // frame goes. Called from the loop itself, it would wait for ever.
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto result = task.get_future();
    loop_.post([&task] { task(); });
    return result.get();
  }

  /// A body of `size` bytes as the loop shares it, and where its bytes lie.
  std::pair<SharedBytes, const char*> body_of(std::size_t size) {
    return on_loop([&] {
      std::string bytes;
      // Capacity and length differ on purpose: 100 KiB of room hold 50 KiB of text. The assignment
      // fits the reserved room and a move keeps the heap buffer, so the address stays true.
      bytes.reserve(size);
      bytes.assign(size / 2, 'b');
      const char* data = bytes.data();
      return std::pair(rooms_.share(std::move(bytes)), data);
    });
  }

  void let_go_on_loop(SharedBytes& body) {
    on_loop([&] { body.reset(); });
  }

  // Declared before the rooms, which take its context and so must be destroyed first.
  EventLoop loop_{"test"};
  BodyRooms rooms_{loop_.context()};
};

TEST_F(BodyRoomsTest, TheNextBodyOfItsSizeOrLessReadsIntoTheRoomOfOneThatWent) {
  auto [body, data] = body_of(100 * kKiB);
  EXPECT_EQ(*body, std::string(50 * kKiB, 'b'));
  let_go_on_loop(body);
  EXPECT_EQ(on_loop([&] { return rooms_.kept(); }), 1U);

  for (const std::size_t size : {200 * kKiB, kKiB}) {  // Too small, and left to the heap.
    EXPECT_LT(on_loop([&] { return rooms_.take(size).capacity(); }), kKiB) << size;
    EXPECT_EQ(on_loop([&] { return rooms_.kept(); }), 1U);
  }
  const std::string room = on_loop([&] { return rooms_.take(90 * kKiB); });
  EXPECT_EQ(room.data(), data);
  EXPECT_TRUE(room.empty());
  EXPECT_EQ(on_loop([&] { return rooms_.kept(); }), 0U);

  // A body is read into a room that fits it, and a larger one into its own.
  struct Case {
    std::size_t size;
    bool sized;
    bool in_room;
  };
  for (const Case& c :
       {Case{80 * kKiB, true, true}, Case{80 * kKiB, false, true}, Case{120 * kKiB, true, false}}) {
    // With padding, 80 KiB fit into this capacity and the address stays; 120 KiB make read_all
    // allocate anew.
    std::string given(90 * kKiB + kBodyPadding, 's');  // What a body before left in it.
    const char* room_data = given.data();
    InMemory source(std::string(c.size, 't'), c.sized);
    const std::string read = must(loop_.run(read_all(source, kKiB * kKiB, std::move(given))));
    EXPECT_EQ(read, std::string(c.size, 't'));
    EXPECT_EQ(read.data() == room_data, c.in_room) << c.size;
  }
}

TEST_F(BodyRoomsTest, KeepsABoundedNumberOfRoomsOfBoundedSize) {
  struct Case {
    std::size_t size;
    std::size_t bodies;
    std::size_t kept;
  };
  for (const Case& c : {Case{16 * kKiB, 1, 0}, Case{2 * kKiB * kKiB, 1, 0},
                        Case{100 * kKiB, 30, 16}, Case{kKiB * kKiB, 6, 4}}) {
    std::vector<SharedBytes> bodies;
    for (std::size_t i = 0; i < c.bodies; ++i) bodies.push_back(body_of(c.size).first);
    on_loop([&] { bodies.clear(); });
    EXPECT_EQ(on_loop([&] { return rooms_.kept(); }), c.kept) << c.size;
    // Empties the rooms for the next case. A kept room must fit 64 KiB, or this would never end.
    on_loop([&] {
      while (rooms_.kept() != 0) rooms_.take(64 * kKiB);
    });
  }
}

TEST_F(BodyRoomsTest, ABodyLetGoOfElsewhereIsFreedAsUsual) {
  auto body = body_of(100 * kKiB).first;
  std::thread([&] { body.reset(); }).join();
  EXPECT_EQ(on_loop([&] { return rooms_.kept(); }), 0U);

  // And one that outlives the rooms.
  auto rooms = std::make_unique<BodyRooms>(loop_.context());
  // The bytes' last owner lets go after the rooms are destroyed, which must do no harm.
  SharedBytes outliving = on_loop([&] { return rooms->share(std::string(100 * kKiB, 'o')); });
  on_loop([&] { rooms.reset(); });
  let_go_on_loop(outliving);
}

TEST_F(BodyRoomsTest, RoomsThatNoBodyUsedForASecondGoBack) {
  auto first = body_of(100 * kKiB).first;
  auto second = body_of(100 * kKiB).first;
  let_go_on_loop(first);
  // At the second count the first room has been idle for 1.3 s and the second for 0.6 s; at the
  // last, the second for 1.8 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  let_go_on_loop(second);
  EXPECT_EQ(on_loop([&] { return rooms_.kept(); }), 2U);

  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(on_loop([&] { return rooms_.kept(); }), 1U) << "the first has gone";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(on_loop([&] { return rooms_.kept(); }), 0U);
}

}  // namespace
}  // namespace pelmora::net
