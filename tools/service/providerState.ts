// What the provider's stand-in keeps.

import { randomBytes } from "node:crypto";

export const AUTH_CLAIM = "https://api.openai.com/auth";

export interface ProviderState {
  clientId: string;
  workspace: string;
  deviceCodes: number;
  deviceCode: { deviceAuthId: string; userCode: string } | null;
  /** The user has entered the code. */
  approved: boolean;
  /** Token polls answered "slow_down" before any other answer. */
  slowDowns: number;
  tokenPolls: number;
  /** Token polls wait for this. */
  tokenPollGate: Promise<void>;
  /** Seconds that an access token lasts. */
  tokenLifetime: number;
  exchanges: number;
  accessToken: string;
  /** Those that may still be exchanged, once each. */
  refreshTokens: Set<string>;
  resetCredits: number;
  redeemed: Set<string>;
  consumeRequests: string[];
  /** Consume requests wait for this. */
  consumeGate: Promise<void>;
}

export function initialProviderState(clientId: string): ProviderState {
  return {
    clientId,
    workspace: "ws-1",
    deviceCodes: 1,
    deviceCode: null,
    approved: false,
    slowDowns: 0,
    tokenPolls: 0,
    tokenPollGate: Promise.resolve(),
    tokenLifetime: 3600,
    exchanges: 0,
    accessToken: "",
    refreshTokens: new Set(),
    resetCredits: 2,
    redeemed: new Set(),
    consumeRequests: [],
    consumeGate: Promise.resolve(),
  };
}

const encode = (value: unknown) => Buffer.from(JSON.stringify(value)).toString("base64url");

/** A new pair; the access token is a signed token whose claims name the account. */
export function issueTokens(state: ProviderState) {
  const claims = {
    sub: "user-sub-1",
    email: "someone@example.com",
    exp: Math.floor(Date.now() / 1000) + state.tokenLifetime,
    jti: randomBytes(8).toString("hex"),
    [AUTH_CLAIM]: { chatgpt_account_id: state.workspace },
  };
  state.accessToken = `${encode({ alg: "none" })}.${encode(claims)}.signature`;
  const refreshToken = `rt-${randomBytes(12).toString("hex")}`;
  state.refreshTokens.add(refreshToken);
  return { accessToken: state.accessToken, refreshToken };
}
