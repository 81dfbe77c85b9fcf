#include "core/base/lingering_writer.h"

#include <string>
#include <thread>
#include <vector>

#include "support/expect.h"

namespace pelmora {
namespace {

using namespace std::chrono_literals;

/// What the writer wrote, a string for each write, and the thread that wrote it.
struct Written {
  std::mutex mutex;
  std::vector<std::string> writes;
  std::thread::id thread;
  int prepared = 0;

  LingeringWriter<std::string>::Steps steps() {
    return {.begin =
                [this] {
                  const std::lock_guard lock(mutex);
                  thread = std::this_thread::get_id();
                },
            .before_take =
                [this] {
                  const std::lock_guard lock(mutex);
                  ++prepared;
                },
            .write =
                [this](std::string& batch) {
                  const std::lock_guard lock(mutex);
                  writes.push_back(batch);
                }};
  }
  std::vector<std::string> now() {
    const std::lock_guard lock(mutex);
    return writes;
  }
};

void add(LingeringWriter<std::string>& writer, std::string_view item, bool hurry = false) {
  writer.add([&](std::string& batch) {
    batch += item;
    return hurry;
  });
}

TEST(LingeringWriter, WritesAtOnceAfterAQuietSpellAndTogetherWhileItLingers) {
  Written written;
  {
    LingeringWriter<std::string> writer(1h, written.steps());
    add(writer, "a");
    ASSERT_TRUE(eventually([&] { return written.now().size() == 1; }));
    // It lingers now: these wait for the stop, which cuts the hour short and writes them.
    add(writer, "b");
    add(writer, "c");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(written.now().size(), 1u);
  }
  EXPECT_THAT(written.writes, testing::ElementsAre("a", "bc"));
  EXPECT_NE(written.thread, std::this_thread::get_id());
  EXPECT_EQ(written.prepared, 2);
}

TEST(LingeringWriter, AnAddThatHurriesCutsTheMomentShort) {
  Written written;
  LingeringWriter<std::string> writer(1h, written.steps());
  add(writer, "a");
  ASSERT_TRUE(eventually([&] { return written.now().size() == 1; }));
  add(writer, "b");
  add(writer, "c", true);
  EXPECT_TRUE(eventually([&] { return written.now().size() == 2; }, 10s));
  EXPECT_EQ(written.now().back(), "bc");
  // The hurry was for that batch only.
  add(writer, "d");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(written.now().size(), 2u);
}

TEST(LingeringWriter, GoesIdleAfterAMomentWithoutItemsAndIsWokenAgain) {
  Written written;
  constexpr auto kLinger = 2s;
  LingeringWriter<std::string> writer(kLinger, written.steps());
  add(writer, "a");
  ASSERT_TRUE(eventually([&] { return written.now().size() == 1; }));
  // The moment after "a" passes with nothing to write, and the writer waits for a first item.
  std::this_thread::sleep_for(kLinger + 500ms);
  const auto added = std::chrono::steady_clock::now();
  add(writer, "b");
  ASSERT_TRUE(eventually([&] { return written.now().size() == 2; }));
  EXPECT_LT(std::chrono::steady_clock::now() - added, kLinger / 2);
}

TEST(LingeringWriter, StopsAtOnceWithNothingAddedAndStopsOnce) {
  Written written;
  LingeringWriter<std::string> writer(1h, written.steps());
  writer.stop();
  writer.stop();
  EXPECT_TRUE(written.now().empty());
}

}  // namespace
}  // namespace pelmora
