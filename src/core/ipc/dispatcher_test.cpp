#include "core/ipc/dispatcher.h"

#include <latch>
#include <numeric>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/ipc/testing/call.h"
#include "support/expect.h"

namespace pelmora::ipc {
namespace {

struct Refusal {
  std::string cause;
  static constexpr auto json = record("Refusal", field("cause", &Refusal::cause));
};

struct Threads {
  Result<std::string> bind(const Caller& caller, std::string_view id, std::uint64_t revision,
                           std::optional<std::string_view> note) const {
    if (id.empty()) return fail("会话不存在");
    return caller.window + " " + std::to_string(revision) + " " + std::string(note.value_or("-"));
  }
};

TEST(Dispatcher, ReadsArgumentsInOrderAndNamesTheFirstBadOne) {
  Threads threads;
  Commands commands;
  commands.sync("bind", {"threadId", "revision", "note"}, threads, &Threads::bind);

  const std::string bad_id = "invalid args `threadId` for command `bind`: ";
  const std::string bad_revision = "invalid args `revision` for command `bind`: ";
  for (const auto& [payload, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"({"threadId":"t","revision":18446744073709551615,"extra":1})",
            "main 18446744073709551615 -"},
           {R"({"threadId":"t","revision":0,"note":null})", "main 0 -"},
           {R"({"threadId":"t","revision":0,"note":"n"})", "main 0 n"},
           {R"({"threadId":"","revision":0})", "会话不存在"},
           {"{}", bad_id + "command bind missing required key threadId"},
           {"[1]", bad_id + "command bind missing required key threadId"},
           {R"({"ThreadId":"t"})", bad_id + "command bind missing required key threadId"},
           {R"({"threadId":null})", bad_id + "invalid type: null, expected a string"},
           {"{", bad_id + "command bind expected a value for key threadId but the IPC call used a "
                          "bytes payload"},
           {R"({"threadId":"t"})", bad_revision + "command bind missing required key revision"},
           {R"({"threadId":"t","revision":1.0})",
            bad_revision + "invalid type: floating point `1.0`, expected u64"},
       }) {
    const auto answer = call(commands, "bind", payload);
    EXPECT_EQ(answer ? *answer->as_string() : answer.error().message, expected);
  }
}

enum class Mode { Direct, System };
constexpr auto json_form(Mode) {
  return json::spellings<Mode>({{Mode::Direct, "direct"}, {Mode::System, "system"}});
}

struct Binding {
  std::string id;
  bool on = false;
  static constexpr auto json =
      record("Binding", field("id", &Binding::id), field("on", &Binding::on).defaulted());
};

TEST(Dispatcher, ReadsEachKindOfArgumentStrictly) {
  Commands commands;
  const auto echo = [&](std::string_view name, auto type) {
    commands.sync(name, {"v"}, [](decltype(type) value) { return value; });
  };
  echo("u64", std::uint64_t{});
  echo("i32", std::int32_t{});
  echo("u16", std::optional<std::uint16_t>{});
  echo("names", std::vector<std::string>{});
  echo("headers", std::map<std::string, std::string>{});
  echo("binding", Binding{});
  echo("maybe", std::optional<Binding>{});
  echo("value", std::optional<json::Value>{});
  echo("mode", Mode{});

  const auto cause = [](std::string_view command, std::string_view text) -> std::string {
    return fmt::format("invalid args `v` for command `{}`: {}", command, text);
  };
  for (const auto& [command, payload, expected] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"u64", R"({"v":0})", "0"},
           {"u64", R"({"v":18446744073709551615})", "18446744073709551615"},
           {"u64", R"({"v":-1})", cause("u64", "invalid value: integer `-1`, expected u64")},
           {"u64", R"({"v":1.5})",
            cause("u64", "invalid type: floating point `1.5`, expected u64")},
           {"i32", R"({"v":-2147483648})", "-2147483648"},
           {"i32", R"({"v":2147483648})",
            cause("i32", "invalid value: integer `2147483648`, expected i32")},
           {"u16", R"({"v":null})", "null"},
           {"u16", "{}", "null"},
           {"u16", R"({"v":65536})", cause("u16", "invalid value: integer `65536`, expected u16")},
           {"names", R"({"v":[]})", "[]"},
           {"names", R"({"v":null})", cause("names", "invalid type: null, expected a sequence")},
           {"names", R"({"v":["a",1]})",
            cause("names", "invalid type: integer `1`, expected a string")},
           {"headers", R"({"v":{"b":"2","a":"1","a":"3"}})", R"({"a":"3","b":"2"})"},
           {"headers", R"({"v":{"a":1}})",
            cause("headers", "invalid type: integer `1`, expected a string")},
           {"binding", R"({"v":["x"]})", R"({"id":"x","on":false})"},
           {"binding", R"({"v":{"on":true,"id":"x","other":[]}})", R"({"id":"x","on":true})"},
           {"binding", R"({"v":{"on":true}})", cause("binding", "missing field `id`")},
           {"binding", R"({"v":"x"})",
            cause("binding", R"(invalid type: string "x", expected struct Binding)")},
           {"maybe", R"({"v":null})", "null"},
           {"value", R"({"v":null})", "null"},
           {"value", R"({"v":{"z":[1.0],"a":null}})", R"({"a":null,"z":[1.0]})"},
           {"mode", R"({"v":"system"})", R"("system")"},
           {"mode", R"({"v":{"direct":null}})", R"("direct")"},
           {"mode", R"({"v":"System"})",
            cause("mode", "unknown variant `System`, expected `direct` or `system`")},
           {"mode", "not JSON",
            cause("mode",
                  "command mode expected a value for key v but the IPC call used a bytes "
                  "payload")},
       }) {
    const auto answer = call(commands, command, payload);
    EXPECT_EQ(answer ? json::to_text(*answer) : answer.error().message, expected)
        << command << " " << payload;
  }
}

TEST(Dispatcher, AnswersEveryCallWhateverTheHandlerDoes) {
  Commands commands;
  commands.sync("nothing", [] {});
  commands.async("absent", []() -> Result<std::optional<std::string>> { return std::nullopt; });
  commands.async("refuse",
                 []() -> Result<bool, Refusal> { return std::unexpected(Refusal{"no"}); });
  commands.sync("throw", [] { throw std::runtime_error("boom"); });

  EXPECT_TRUE(must(call(commands, "nothing", "not even JSON")).is_null());
  EXPECT_TRUE(must(call(commands, "absent")).is_null());
  EXPECT_EQ(failure_of(call(commands, "refuse")), R"({"cause":"no"})");
  EXPECT_EQ(failure_of(call(commands, "throw")), "执行 throw 失败：boom");
  EXPECT_EQ(failure_of(call(commands, "Nothing")), "Command Nothing not found");
  EXPECT_THROW(commands.sync("nothing", [] {}), std::logic_error);
}

TEST(Dispatcher, KeepsSynchronousCommandsInOrderWhileSlowOnesHang) {
  constexpr int kCount = 64;
  std::latch all_hang(kCount);
  std::vector<int> order;
  Commands commands;
  commands.async("hang", [&](std::stop_token stop) {
    all_hang.count_down();
    return SystemClock().sleep_for(1h, stop);
  });
  commands.sync("note", {"n"}, [&](int n) { order.push_back(n); });

  Dispatcher dispatcher(commands);
  std::atomic<int> woken = 0;
  std::latch all_noted(kCount);
  for (int n = 0; n < kCount; ++n) {
    dispatcher.dispatch({"hang"}, [&](const Answer& answer) { woken += answer.json == "false"; });
    dispatcher.dispatch({"note", json::to_text(json::Object{{"n", n}})},
                        [&](const Answer&) { all_noted.count_down(); });
  }
  all_hang.wait();
  all_noted.wait();
  std::vector<int> expected(kCount);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);

  dispatcher.stop();
  EXPECT_EQ(woken, kCount);
  Answer late{};
  dispatcher.dispatch({"note", R"({"n":0})"}, [&](Answer answer) { late = std::move(answer); });
  dispatcher.wait_until_idle();
  EXPECT_EQ(late, Answer::failure("应用正在退出"));
}

TEST(Dispatcher, StartsAnAsynchronousCommandOnlyOnceEarlierSynchronousOnesHaveFinished) {
  constexpr int kCount = 16;
  std::atomic<int> saved = 0;
  Commands commands;
  // Slow as a save that syncs to disk.
  commands.sync("save", {"n"}, [&](int n) {
    SystemClock().sleep_for(2ms, {});
    saved = n;
  });
  commands.async("read", [&] { return saved.load(); });

  Dispatcher dispatcher(commands);
  std::vector<int> read(kCount);
  std::latch all_read(kCount);
  for (int n = 1; n <= kCount; ++n) {
    dispatcher.dispatch({"save", json::to_text(json::Object{{"n", n}})}, [](const Answer&) {});
    dispatcher.dispatch({"read"}, [&, n](const Answer& answer) {
      read[n - 1] = std::stoi(answer.json);
      all_read.count_down();
    });
  }
  all_read.wait();
  // Each read sees at least the save asked for before it; a later save, which runs beside it, may
  // already have been made too.
  for (int n = 1; n <= kCount; ++n) EXPECT_GE(read[n - 1], n) << "read " << n;
}

}  // namespace
}  // namespace pelmora::ipc
