#include "features/codex/config/masking.h"

#include <gmock/gmock.h>

namespace pelmora::codex {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(Masking, HidesEverySecretAndCanPutItBack) {
  for (const std::string text : {
           "experimental_bearer_token = \"a\\\"SECRET\"",
           "a.'API-Key' = '''\nSECRET\nSECRET'''",
           "passwords = [\n 'SECRET',\n]",
           "[mcp_servers.a]\nenv = { A = 'SECRET', B = ['SECRET'] }",
           "[mcp_servers.a.env]\nx-pelmora-client = 'SECRET'",
           "[p]\nhttp_headers.X-Thing = 'SECRET'",
           "[otel]\nexporter = { otlp-http = { endpoint = 'https://o.test', "
           "headers = { x-collector-team = 'SECRET' } } }",
           "[otel.exporter.otlp-grpc.headers]\nx-team = 'SECRET'",
           "args = ['--api-key', 'SECRET', '--token=SECRET', 'Authorization: Bearer SECRET']",
           "notify = ['curl', '-H', 'X-Api-Key: SECRET', '-H', 'x-auth-token:SECRET']",
           "url = 'https://me:SECRET@a.test/?b=1&apiKey=SECRET&c=2'",
           "# api_key = 'SECRET'\na = 1 # old_token = \"SECRET\"",
           "# [mcp_servers.a.env]\n# A = 'SECRET'",
           "note = '<masked:1>'\nkey = 'SECRET'",
           // None of these parses.
           "api_key = \"SECRET\nb = 1",
           "api_key = sk-SECRET",
           "api_key: 'SECRET'",
           "args = ['a',\n[mcp_servers.a.env]\nA = 'SECRET'",
           "a = \"\"\"\n[x.env\nA = 'SECRET'",
       }) {
    EXPECT_THAT(mask_config(text), Not(HasSubstr("SECRET")));
    const std::string for_editing = mask_config_for_editing(text);
    EXPECT_THAT(for_editing, Not(HasSubstr("SECRET")));
    EXPECT_EQ(unmask_config(for_editing, text), text);
  }
}

TEST(Masking, LeavesTheRestReadable) {
  const std::string text =
      "# the token goes below\nmodel_auto_compact_token_limit = 200_000\n"
      "http_headers = { x-pelmora-client = 'desktop', x-pelmora-client-version = '1' }\n"
      "[projects.'/src/keyboard']\ntrust_level = 'trusted'\n";
  EXPECT_EQ(mask_config(text), text);
}

TEST(Masking, ShowsOnlyTheShapeOfTheSignInFile) {
  EXPECT_EQ(
      mask_auth(R"({"auth_mode": "apikey", "OPENAI_API_KEY": null, "tokens": {"id": "a\"b"}})"),
      R"({"auth_mode": "apikey", "OPENAI_API_KEY": null, "tokens": {"id": "********"}})");
  EXPECT_EQ(mask_auth(R"({"OPENAI_API_KEY": "sk-cut)"), R"({"OPENAI_API_KEY": "********)");
  EXPECT_EQ(mask_auth("sk-pasted\n"), "********\n");
}

}  // namespace
}  // namespace pelmora::codex
