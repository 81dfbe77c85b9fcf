// The tour that `scripts/run` makes by itself where there is no display: it signs in to the
// stand-in service in the real window, lets the real Codex answer through the gateway, and prints
// the answer and its usage, and takes screenshots of the overview, light and dark.
//
//   node --import tsx scripts/tour.ts PROFILE STATE
//
// PROFILE is the home folder that Pelmora and Codex live in, and STATE the stand-in service's state
// file, so that sessions and usage outlast the tour as they outlast `scripts/run` with a display.
// Exits with 0 when Codex answered.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { formatCredits } from "../ui/src/frame/credits/format";
import { StandInService } from "../tools/service/service";
import { DEMO_PHONE, loadState, saveState, SIGN_IN_CODE } from "../tools/service/state";
import { runCodex } from "../tests/support/codex";
import { Desktop, waitFor } from "../tests/support/desktop";
import { Home } from "../tests/support/home";

const PROMPT = "Say hello in one short sentence.";
/** How long the page must show nothing loading before it counts as settled. */
const STILL_MS = 1000;

const [profile, stateFile] = process.argv.slice(2);
if (!profile || !stateFile) throw new Error("Name the profile folder and the state file.");

const say = (line: string) => console.log(`    ${line}`);

/** Waits until no spinner, placeholder or loading text has shown for a while. */
async function settled(desktop: Desktop): Promise<void> {
  const loading = () =>
    desktop.page.evaluate(
      () =>
        document.querySelector(".animate-spin, .animate-pulse, [aria-busy=true]") !== null ||
        document.body.innerText.includes("加载中"),
    );
  let stillSince = Date.now();
  await waitFor("the page to settle", async () => {
    if (await loading()) stillSince = Date.now();
    else if (Date.now() - stillSince >= STILL_MS) return true;
    await delay(100);
    return false;
  });
}

const service = await StandInService.start(loadState(stateFile));
const desktop = await Desktop.start({
  home: new Home(profile),
  product: service.productSettings(),
});
try {
  // A first screen: the environment check, the sign-in, or the shell of a stored session.
  const firstScreens = ["开始使用", "暂时跳过", "手机号登录", "Pelmora 服务状态"];
  await waitFor("the first screen", async () => {
    const text = await desktop.text();
    return firstScreens.some((mark) => text.includes(mark));
  });
  if ((await desktop.text()).includes("Pelmora 服务状态")) {
    say(`Signed in as ${DEMO_PHONE} still, from the last run.`);
  } else if ((await desktop.text()).includes("开始使用")) {
    say("The environment check has found Codex.");
    await desktop.click("开始使用");
  } else if ((await desktop.text()).includes("暂时跳过")) {
    say("The environment check: going on without the ChatGPT desktop app.");
    await desktop.click("暂时跳过,稍后自行安装");
    await desktop.click("前往登录");
  }
  if ((await desktop.text()).includes("手机号登录")) {
    say(`Signing in as ${DEMO_PHONE} with the code ${SIGN_IN_CODE}.`);
    await desktop.fill("手机号", DEMO_PHONE);
    await desktop.click("获取验证码");
    await desktop.fill("验证码", SIGN_IN_CODE);
    await desktop.click("继续");
  }
  await desktop.waitForText("运行中 · 运行详情");
  const config = readFileSync(join(desktop.home.codexHome, "config.toml"), "utf8");
  say(`The service is on; Codex goes to ${/base_url\s*=\s*"([^"]+)"/.exec(config)?.[1]}.`);

  say(`codex exec "${PROMPT}"`);
  const chargedBefore = service.account().charges.length;
  const run = await runCodex(desktop.home, PROMPT);
  if (run.exitCode !== 0 || !run.answer) {
    throw new Error(`Codex did not answer (exit ${run.exitCode}):\n${run.stderr}`);
  }
  say(`Codex answered: ${run.answer}`);
  const { input_tokens, cached_input_tokens, output_tokens } = run.usage ?? {};
  say(
    `Usage: ${input_tokens} input tokens (${cached_input_tokens} cached), ${output_tokens} output.`,
  );
  const charges = service.account().charges.slice(chargedBefore);
  const billed = charges.reduce((sum, charge) => sum + charge.costFen, 0);
  say(`The service billed ${formatCredits(billed)} to ${DEMO_PHONE}.`);

  await desktop.click("更新于");
  await desktop.waitForText("今日请求");
  await settled(desktop);
  await desktop.screenshots("tour");
  say(`Screenshots: build/screenshots/tour-light.png and tour-dark.png`);
} finally {
  await desktop.dispose();
  await service.stop();
  saveState(stateFile, service.state);
}
