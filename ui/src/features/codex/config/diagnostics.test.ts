import { expect, it } from "vitest";
import { codexConfigDiagnostics, fileCopyText } from "./diagnostics";
import { file, SNAPSHOT } from "./testing/snapshot";

it("writes every fact, the environment and both files, a missing one as <missing>", () => {
  expect(codexConfigDiagnostics(SNAPSHOT, "serving").split("\n")).toEqual([
    "CODEX_HOME=/home/u/.codex",
    "managed_status=ok",
    "managed_status_source=desktop",
    "managed_status_issues=<none>",
    "current_instance_runtime=serving",
    "config_owner=desktop",
    "link_drift=base_url,token",
    "model_provider=pelmora",
    "base_url=http://127.0.0.1:4610/v1",
    "has_bearer_token=true",
    "has_api_key=false",
    "",
    "[env]",
    "CODEX_HOME=<unset>",
    "OPENAI_BASE_URL=",
    "",
    "[/home/u/.codex/config.toml]",
    'model = "gpt-5"',
    "",
    "",
    "[/home/u/.codex/auth.json]",
    "<missing>",
  ]);
});

it.each([
  [{ content: "" }, "<empty>"],
  [{ readable: false, error: "权限不足" }, "权限不足"],
  [{ readable: false }, "<unreadable>"],
])("copies %o as %s", (change, text) => {
  expect(fileCopyText(file("/x", change))).toBe(text);
});
