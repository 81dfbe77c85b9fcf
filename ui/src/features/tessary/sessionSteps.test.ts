import { expect, test, vi } from "vitest";
import { fakeService } from "@/frame/service/testing/fakeService";
import { runSessionSteps } from "@/frame/session/steps";
import { tessarySessionSteps } from "./sessionSteps";
import { standby } from "./standby";

test("a standby that fails to stop is reported under the end of the session it belongs to", async () => {
  for (const register of tessarySessionSteps()) register();
  const stop = vi.spyOn(standby, "stop");

  stop.mockRejectedValueOnce("链路未能停止");
  await runSessionSteps("signOut");
  stop.mockRejectedValueOnce("链路仍在运行");
  await runSessionSteps("expire");

  await expect
    .poll(() =>
      fakeService.reports.map(({ path }) => path).filter((path) => /Tessary/.test(path ?? "")),
    )
    .toEqual(["logout.stopTessary", "sessionExpired.stopTessary"]);
});
