#include "features/remote/link_events.h"

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace pelmora::remote {
namespace {

TEST(NormalizePeerText, CollapsesWhiteSpaceAndKeepsThreeHundredCharacters) {
  const std::string cjk_301 = [] {
    std::string text;
    for (int i = 0; i < 301; ++i) text += "界";
    return text;
  }();
  const struct {
    std::string text;
    std::optional<std::string> normalized;
  } cases[] = {
      {"  one\ttwo\n\nthree  ", "one two three"},
      // Unicode's white space, not ASCII's alone: an ideographic space and a no-break space.
      {"a\u3000\u00a0b", "a b"},
      {" \t\n ", std::nullopt},
      {"", std::nullopt},
      {cjk_301, cjk_301.substr(0, 900)},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_peer_text(c.text), c.normalized) << c.text;
}

TEST(LinkFailedEvent, NamesTheFailureTwiceAndCarriesTheProfile) {
  EXPECT_EQ(json::to_text(link_failed_event(std::nullopt, p2p::ConnectFailure::PeerUnresolved,
                                            p2p::network_profile(std::nullopt))),
            R"({"peer":null,"stage":"failed","path":"unknown","connectMs":null,)"
            R"("upgradedToDirectMs":null,"rttMs":null,"failure":"peer_unresolved",)"
            R"("report":{"ok":false,"path":"unknown","connect_ms":null,)"
            R"("upgraded_to_direct_ms":null,"failure":"peer_unresolved","profile":{"udp_v4":false,)"
            R"("udp_v6":false,"mapping_varies":null,"has_global_v6":false,)"
            R"("preferred_relay":null,"relay_latency_ms":null}}})");
}

}  // namespace
}  // namespace pelmora::remote
