/*
 * Tests the router together with a real session table and upstream table. The fixture's route()
 * sends one request through choose_upstream and folds the outcome into a short string, so that
 * each expectation is one line. Requests within a test share the router, so earlier calls set up
 * what later tool calls recall, and their order matters.
 */
#include "features/gateway/routing/router.h"

#include <fmt/core.h>

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/recorded_events.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::gateway {
namespace {

using net::Headers;

constexpr char kResponses[] = "/v1/responses";
constexpr char kSearch[] = "/v1/alpha/search";
// The trailing slashes check that the path is still taken for an image call.
constexpr char kImage[] = "/v1/images/generations//";
constexpr char kUnassociated[] = "service (tool_route_unassociated_default)";

Headers metadata(std::string_view thread, std::string_view turn, std::string_view kind) {
  return {{"x-codex-turn-metadata",
           fmt::format(R"({{"thread_id":"{}","turn_id":"{}","request_kind":"{}"}})", thread, turn,
                       kind)}};
}

Headers thread(std::string id) {
  return {{"thread-id", std::move(id)}};
}

// The router keeps references to the upstreams, network routes and clock, so it is declared last,
// after all that it uses.
class RouterTest : public testing::Test {
 protected:
  /// The key of the chosen upstream, the model that is written, and the reason; or the refusal.
  std::string route(std::string path, BodyFields fields = {}, Headers headers = {},
                    std::string method = "POST") {
    // The path and headers are copied, not moved, because later initializers read them again.
    const auto choice = router.choose_upstream({.method = std::move(method),
                                                .path = path,
                                                .headers = headers,
                                                .endpoint = endpoint_of(path),
                                                .metadata = read_turn_metadata(headers),
                                                .fields = std::move(fields)});
    if (!choice) return choice.error().message;
    std::string text = choice->upstream.api_key;
    // Holds because no relay in these tests has the key "service".
    EXPECT_EQ(choice->is_explicit, text != "service");
    if (choice->upstream.model_override) text += " as " + *choice->upstream.model_override;
    if (choice->routing_reason) text += " (" + *choice->routing_reason + ")";
    return text;
  }

  TempDir data;
  ManualClock clock;
  ipc::RecordedEvents events;
  routes::RouteStore network_routes{data.path(), routes::RouteRules::release(), events};
  // Route "a" has a model of its own to show that the named one wins, and "own" has no upstream,
  // so it leads to the service.
  UpstreamTable upstreams{{.default_upstream = {{.api_key = "service"}},
                           .catalog_routes = {{"a", {{.api_key = "A", .model_override = "fixed"}}},
                                              {"b", {{.api_key = "B"}}},
                                              {"own", {}}}}};
  Router router{upstreams, network_routes, clock};
};

TEST_F(RouterTest, PrefersTheModelsRouteToTheOverrideToTheService) {
  EXPECT_EQ(route(kResponses, {"m"}), "service");
  upstreams.replace(&Upstreams::upstream_override, {{.api_key = "O"}});

  EXPECT_EQ(route(kResponses, {"a--m"}), "A as m");
  EXPECT_EQ(route("/v1/responses/compact", {"b--m--n"}), "B as m--n");
  EXPECT_EQ(route(kImage, {"own--m"}), "service as m");
  // Keys are matched by case: "A" is not "a", so this counts as a removed route.
  EXPECT_EQ(route(kSearch, {"A--m"}), "该模型的供应商已移除，请重新选择模型。");
  for (const auto* plain : {"m", "--m", "a--"}) EXPECT_EQ(route(kResponses, {plain}), "O");
  EXPECT_EQ(route(kResponses, {"a--m"}, {}, "PUT"), "O");
  // Embeddings take no catalog route, so an unknown key is not refused here.
  EXPECT_EQ(route("/v1/embeddings", {"gone--m"}), "O");
  EXPECT_EQ(route(kSearch), "O");

  upstreams.replace(&Upstreams::default_upstream, {});
  EXPECT_EQ(route(kResponses, {"m"}), "O");
  // The override does not stand in for the service when the model names a route to the service.
  EXPECT_EQ(route(kResponses, {"own--m"}), "Pelmora：请在 Pelmora 应用中登录后再继续使用。");
}

TEST_F(RouterTest, WritesAConfiguredModelIntoModelTurnsOnly) {
  upstreams.replace(&Upstreams::default_upstream, {{.api_key = "service", .model_override = "x"}});
  EXPECT_EQ(route(kResponses, {"m"}), "service as x");
  // An image call is a tool call, not a model turn, so "x" is not written into it.
  EXPECT_EQ(route(kImage, {"m"}), kUnassociated);
  EXPECT_EQ(route("/v1/embeddings", {"m"}), "service");

  upstreams.replace(&Upstreams::default_upstream, {{.api_key = "service", .model_override = ""}});
  EXPECT_EQ(route(kResponses, {"m"}), "service");
}

TEST_F(RouterTest, SendsAToolCallWhereItsConversationWent) {
  // Recorded twice, under thread "t" and under turn "first"; the image calls below rely on the
  // second.
  route(kResponses, {"a--m"}, metadata("t", "first", "turn"));
  EXPECT_EQ(route(kSearch, {}, thread("t")), "A");
  EXPECT_EQ(route(kSearch, {.id = "t"}), "A");
  // A body's id stands for the thread in a search only.
  EXPECT_EQ(route(kImage, {.id = "t"}), kUnassociated);
  // An unreadable header is passed over for the next name, but the empty one below ends the search
  // without a key.
  EXPECT_EQ(route(kImage, {}, {{"thread-id", "\x7f"}, {"session_id", "t"}}), "A");
  EXPECT_EQ(route(kImage, {}, {{"thread-id", ""}, {"session-id", "t"}}), kUnassociated);

  // Neither a side request nor a compaction moves the thread, but the user's next turn does.
  route(kResponses, {"m"}, metadata("t", "title", "memory"));
  // A named route and the kind "turn" would each be decisive; the compaction is left out because
  // its endpoint is not Responses.
  route("/v1/responses/compact", {"b--m"}, metadata("t", "compaction", "turn"));
  EXPECT_EQ(route(kSearch, {}, thread("t")), "A");
  route(kResponses, {"m"}, metadata("t", "second", " turn "));
  EXPECT_EQ(route(kSearch, {}, thread("t")), "service");

  const auto image_of = [&](std::string turn) {
    return route(kImage, {}, {{"thread-id", "t"}, {"x-codex-image-turn-id", std::move(turn)}});
  };
  // The turn's own record still leads to "a" although the thread has moved to the service.
  EXPECT_EQ(image_of("first"), "A (tool_route_image_turn)");
  EXPECT_EQ(image_of("second"), "service (tool_route_image_turn)");
  // The title request was not decisive, so it has no turn record, and the lookup does not fall
  // back to the thread.
  EXPECT_EQ(image_of("title"), kUnassociated);

  upstreams.replace(&Upstreams::catalog_routes, {});
  EXPECT_EQ(image_of("first"), "该会话的供应商已移除，请重新选择模型。");
}

TEST_F(RouterTest, RemembersSoManyConversationsForADay) {
  const auto talk = [&](int id) { route(kResponses, {"b--m"}, thread(std::to_string(id))); };
  for (int id = 0; id < 4096; ++id) talk(id);
  // Recording 0 again makes it the newest, which leaves 1 as the oldest and the one that 4096
  // pushes out.
  talk(0);
  EXPECT_EQ(route(kSearch, {}, thread("1")), "B");
  talk(4096);
  EXPECT_EQ(route(kSearch, {}, thread("1")), kUnassociated);

  clock.advance(24h - 1s);
  EXPECT_EQ(route(kSearch, {}, thread("0")), "B");
  // The age is now exactly 24 hours, which counts as expired. The recall a second earlier did not
  // renew the entry.
  clock.advance(1s);
  EXPECT_EQ(route(kSearch, {}, thread("0")), kUnassociated);
}

}  // namespace
}  // namespace pelmora::gateway
