import { expect, test } from "vitest";
import { linkDriftText } from "./linkDrift";
import { translate } from "./texts";

test.each([
  { codes: ["baseUrlMismatch"], text: "中转地址" },
  { codes: ["baseUrlMismatch", "bearerTokenMismatch"], text: "中转地址与接入密钥" },
  // Two codes with one name name it once.
  { codes: ["modelProviderMismatch", "providerMissing"], text: "服务商配置" },
  { codes: ["somethingNew"], text: "本机配置" },
])("$codes reads $text", ({ codes, text }) => {
  expect(linkDriftText(codes, translate)).toBe(text);
});
