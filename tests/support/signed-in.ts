// The real window against a stand-in service of its own. The service starts before each test
// (or once for the file), and whatever window the test started is disposed of, and the service
// stopped, after it. A test that drives the back end without a window uses just the service.
//
//   const setup = withStandInService();
//   test("…", async () => {
//     setup.service.state.announcements = [ ... ];
//     await setup.startSignedIn();
//     await setup.desktop.click("更多功能");
//   });
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";
import { StandInService } from "../../tools/service/service";
import { DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { Desktop, type DesktopOptions } from "./desktop";

export class StandInSetup {
  #service?: StandInService;
  #desktops: Desktop[] = [];

  get service(): StandInService {
    if (!this.#service) throw new Error("The stand-in service has not started yet");
    return this.#service;
  }

  /** The window that was started last. */
  get desktop(): Desktop {
    const desktop = this.#desktops.at(-1);
    if (!desktop) throw new Error("No window has been started");
    return desktop;
  }

  /** Starts the window with the service's product settings, under those of `options`. */
  async start(options: DesktopOptions = {}): Promise<Desktop> {
    const product = { ...this.service.productSettings(), ...options.product };
    const desktop = await Desktop.start({ ...options, product });
    this.#desktops.push(desktop);
    return desktop;
  }

  /** Starts the window as `start` does, and signs in from its first start. */
  async startSignedIn(options: DesktopOptions = {}): Promise<Desktop> {
    const desktop = await this.start(options);
    await desktop.signInFromFirstStart(DEMO_PHONE, SIGN_IN_CODE);
    return desktop;
  }

  async begin(): Promise<void> {
    this.#service = await StandInService.start();
  }

  async end(): Promise<void> {
    for (const desktop of this.#desktops.splice(0).toReversed()) await desktop.dispose();
    await this.#service?.stop();
    this.#service = undefined;
  }
}

/** Registers the hooks of a setup, for each test or once for the whole file. The hooks that end
 * a test run last-registered first, so a file's own `afterEach`, registered before this, runs
 * once the window is gone, and its own `beforeEach`, registered after, once the service is up. */
export function withStandInService(scope: "test" | "file" = "test"): StandInSetup {
  const setup = new StandInSetup();
  const [before, after] = scope === "test" ? [beforeEach, afterEach] : [beforeAll, afterAll];
  before(() => setup.begin());
  after(() => setup.end());
  return setup;
}
