// The Tessary store's costs beside SQLite's own: a timeline append against a bare commit of the
// same row on a database of the same settings, and a phone's first directory of 500 threads.
//
//   tessary-store-bench [appends]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/json/json.h"
#include "features/tessary/directory.h"
#include "features/tessary/operations.h"
#include "features/tessary/schema.h"
#include "features/tessary/testing/store_fixture.h"
#include "features/tessary/timeline.h"

namespace pelmora::tessary {
namespace {

using Clock = std::chrono::steady_clock;

// Counts in fractions of a millisecond, so that a single append that takes far less than one still
// adds to the sum.
double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Gives both the root and the working folder the same fixed path, and derives the first id from
// the thread: "t007" becomes "c-t007", so turns of different threads never share it.
AcceptTurnInput turn(const std::string& thread) {
  auto input = StoreFixture::turn("c-" + thread, thread);
  input.root_ref = input.runtime_cwd = "/r";
  return input;
}

int run(int appends) {
  // The steady clock's tick count goes into the name, so that a run starts with databases of its
  // own.
  const Path folder = std::filesystem::temp_directory_path() /
                      fmt::format("tessary-bench-{}", Clock::now().time_since_epoch().count());
  std::filesystem::create_directories(folder);
  const std::string payload =
      json::to_text(json::Value(json::Object{{"text", std::string(200, 'x')}}));

  auto store = must(open_tessary_store(folder / "store" / "tessary.sqlite"));
  // The turn is accepted before the clock starts. The timed events all belong to its thread "t"
  // and operation "op".
  must(accept_turn(store, turn("t"), "op", "epoch", 1));
  auto start = Clock::now();
  for (int i = 0; i < appends; ++i) {
    // The payload is parsed inside the loop, so this figure includes the parse, while the bare
    // insert below binds the text as it is.
    must(append_timeline_event(
        store, {"t", "op", "codex.assistant-message", json::parse(payload).value()}, i));
  }
  const double ours = millis_since(start);

  auto bare = must(open_tessary_store(folder / "bare" / "tessary.sqlite"));
  must(accept_turn(bare, turn("t"), "op", "epoch", 1));
  start = Clock::now();
  for (int i = 0; i < appends; ++i) {
    // The number bound first starts at 2 for the first row and rises by one with each, so 500 rows
    // take 2 to 501. The thread, epoch and operation repeat those of the turn just accepted.
    must(bare.database().execute(
        "INSERT INTO tessary_timeline_events VALUES ('t', 'epoch', ?1, 'op', "
        "'codex.assistant-message', ?2, ?3)",
        i + 2, payload, i));
  }
  const double raw = millis_since(start);
  std::printf("timeline append: %.3f ms each; a bare commit of the row: %.3f ms (%d rows)\n",
              ours / appends, raw / appends, appends);

  auto directory = must(open_tessary_store(folder / "directory" / "tessary.sqlite"));
  // Padding to three digits keeps the names in the order of their numbers: t000, t001, up to t499.
  for (int i = 0; i < 500; ++i) {
    must(accept_turn(directory, turn(fmt::format("t{:03}", i)), fmt::format("op{:03}", i),
                     fmt::format("e{}", i), i));
  }
  int made = 0;
  // Counts its own calls in `made`, so each token offered differs from the last: tok-1, tok-2 and
  // so on.
  const TokenMaker token = [&](std::string_view device, std::string_view thread) {
    return thread_token_for_device(directory, device, thread, fmt::format("tok-{}", ++made), 1);
  };
  // An empty list marked complete, so that the threads come from the store and no Codex is asked.
  const auto no_codex = [](const std::vector<std::string>&) {
    return codex::CodexThreadDirectory{.complete = true};
  };
  start = Clock::now();
  // The same phone asks twice of the same database, so that the second figure can be set beside
  // the cost of the first contact.
  const auto first = must(thread_directory(directory, "phone", token, no_codex));
  const double first_ms = millis_since(start);
  start = Clock::now();
  must(thread_directory(directory, "phone", token, no_codex));
  std::printf("directory of %zu threads: first call %.1f ms, then %.1f ms\n", first.size(),
              first_ms, millis_since(start));
  std::filesystem::remove_all(folder);
  return 0;
}

}  // namespace
}  // namespace pelmora::tessary

int main(int argc, char** argv) {
  return pelmora::tessary::run(argc > 1 ? std::stoi(argv[1]) : 500);
}
