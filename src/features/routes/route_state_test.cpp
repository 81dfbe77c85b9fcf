#include "features/routes/route_state.h"

#include "core/json/json.h"
#include "features/routes/route_health.h"
#include "support/expect.h"

namespace pelmora::routes {
namespace {

// The file, the UI's payloads and older files all rely on these forms.
TEST(RouteRecords, KeepTheirFormsAndKeyOrder) {
  const std::string stored =
      R"({"origin":"https://a.example","origins":["https://a.example"],"revision":3,)"
      R"("preferences":{"catalog":{"schemaVersion":1,"version":"7","routes":[)"
      R"({"id":"r0","name":"A","baseUrl":"https://a.example/v1","primary":true}]},)"
      R"("custom":[],"manualId":null}})";
  const auto state = must(json::parse<RouteState>(stored));
  EXPECT_EQ(json::to_text(state), stored);
  EXPECT_EQ(json::to_text(must(json::parse<RouteState>(R"({"origins":[],"origin":""})"))),
            R"({"origin":"","origins":[],"revision":0,"preferences":null})");
  EXPECT_EQ(json::to_text(must(json::parse<RouteState>(R"(["o",["o"]])"))),
            R"({"origin":"o","origins":["o"],"revision":0,"preferences":null})");
  EXPECT_EQ(must(json::parse<RouteEntry>(R"(["a","A","b",true])")).primary, true);

  for (const std::string refused : {
           R"({"origin":"o"})",
           R"({"origin":"o","origins":[],"revision":-1})",
           R"({"origin":"o","origins":[],"revision":"1"})",
           R"({"origin":"o","origin":"p","origins":[]})",
       }) {
    EXPECT_FALSE(json::parse<RouteState>(refused)) << refused;
  }
  for (const std::string refused : {
           R"({"id":"a","name":"A","baseUrl":"b"})",
           R"({"id":"a","name":"A","baseUrl":"b","primary":null})",
           R"(["a","A","b"])",
       }) {
    EXPECT_FALSE(json::parse<RouteEntry>(refused)) << refused;
  }
  for (const std::string refused : {
           R"({"schemaVersion":256,"version":"v","routes":[]})",
           R"({"schemaVersion":1.0,"version":"v","routes":[]})",
           R"({"schemaVersion":1,"version":3,"routes":[]})",
           R"({"schemaVersion":1,"version":"v","routes":{}})",
       }) {
    EXPECT_FALSE(json::parse<RouteCatalog>(refused)) << refused;
  }
  EXPECT_FALSE(
      json::parse<RoutePreferences>(R"([{"schemaVersion":1,"version":"v","routes":[]},[]])"));
  EXPECT_EQ(must(json::parse<RouteSample>(R"({"origin":"o","ms":12})")).ms, 12.0);
  EXPECT_EQ(must(json::parse<RouteSample>(R"({"origin":"o"})")).ms, std::nullopt);
  EXPECT_FALSE(json::parse<RouteSample>(R"({"origin":"o","ms":"12"})"));
  EXPECT_FALSE(json::parse<RouteSample>(R"(["o"])"));
}

}  // namespace
}  // namespace pelmora::routes
