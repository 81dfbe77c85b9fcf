import type { ServerResponse } from "node:http";
import { Refusal, setHeaders, type HeaderValues, type ServiceRequest } from "./http";

/** Which requests go wrong: a path, or a path with further conditions. */
export type Target = string | { path: string; method?: string; route?: string; times?: number };

export interface Fault {
  /** Resolves when the first request has run into the fault. */
  readonly reached: Promise<void>;
  /** Ends the fault. Stalled requests go on, and are judged by the state as it is by then. */
  lift(): void;
}

/** Resolves to whether the request goes on to its handler. */
type Effect = (response: ServerResponse, lifted: Promise<void>) => boolean | Promise<boolean>;

interface Rule {
  target: Exclude<Target, string>;
  remaining: number;
  strike(response: ServerResponse): ReturnType<Effect>;
}

function signal() {
  let raise!: () => void;
  const raised = new Promise<void>((resolve) => (raise = resolve));
  return { raise, raised };
}

/** Makes the service misbehave. A fault lasts until it is lifted or has struck `times` times. */
export class Faults {
  private readonly rules: Rule[] = [];

  /** Answers with the error envelope. */
  refuse(target: Target, status: number, code = "injected", message = "服务出错了"): Fault {
    return this.add(target, () => {
      throw new Refusal(status, code, message);
    });
  }

  /** Answers with any body, as a proxy in between might. */
  answer(target: Target, status: number, body: string): Fault {
    return this.add(target, (response) => {
      response.writeHead(status).end(body);
      return false;
    });
  }

  /** Holds requests until the fault is lifted. */
  stall(target: Target): Fault {
    return this.add(target, (_, lifted) => lifted.then(() => true));
  }

  /** Reads the request and closes the connection without an answer. */
  hangUp(target: Target): Fault {
    return this.add(target, (response) => {
      response.destroy();
      return false;
    });
  }

  /** Adds headers, such as "x-pelmora-gate", to whatever is answered. */
  addHeaders(target: Target, headers: HeaderValues): Fault {
    return this.add(target, (response) => {
      setHeaders(response, headers);
      return true;
    });
  }

  /** Applies the matching faults, oldest first. False when one of them has ended the request. */
  async admit(request: ServiceRequest, response: ServerResponse): Promise<boolean> {
    for (const rule of [...this.rules]) {
      const { path, method = request.method, route = request.route } = rule.target;
      const matches =
        path === request.url.pathname && method === request.method && route === request.route;
      if (!matches || rule.remaining === 0) continue;
      rule.remaining -= 1;
      if (!(await rule.strike(response))) return false;
    }
    return true;
  }

  private add(given: Target, effect: Effect): Fault {
    const target = typeof given === "string" ? { path: given } : given;
    const reached = signal();
    const lifted = signal();
    const rule: Rule = {
      target,
      remaining: target.times ?? Infinity,
      strike(response) {
        reached.raise();
        return effect(response, lifted.raised);
      },
    };
    this.rules.push(rule);
    return {
      reached: reached.raised,
      lift() {
        rule.remaining = 0;
        lifted.raise();
      },
    };
  }
}
