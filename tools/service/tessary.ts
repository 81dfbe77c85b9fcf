// The service's side of a Tessary run: a short-lived credential for each runner, which bills the
// run to the workspace it names, and the push notifications that reach the phone.

import { randomBytes } from "node:crypto";
import { requireSession } from "./access";
import { fieldsOf, Refusal, type Endpoints } from "./http";
import { newId, type ServiceState } from "./state";

export interface RunCredential {
  credentialId: string;
  token: string;
  billingScopeId: string;
  userId: string;
  revoked: boolean;
  /** Model requests that came with this credential's token. */
  modelRequests: number;
}

export interface PushNotification {
  notificationId: string;
  kind: string;
  phoneDeviceId: string;
  opaqueThreadToken: string;
}

const PUSH_KINDS = ["approval_required", "turn_completed", "recoverable_error"];

export class TessaryStandIn {
  readonly credentials: RunCredential[] = [];
  readonly pushes: PushNotification[] = [];

  constructor(private readonly state: ServiceState) {}

  /** Credentials handed out and not revoked. */
  live(): RunCredential[] {
    return this.credentials.filter(({ revoked }) => !revoked);
  }

  /**
   * A model request that names a run by its token: counted against a live credential of the
   * signed-in account, refused with any other.
   */
  chargeRun(token: string, userId: string): void {
    const credential = this.credentials.find((held) => held.token === token);
    if (!credential || credential.revoked || credential.userId !== userId) {
      throw new Refusal(401, "run_credential_invalid", "任务凭据无效或已撤销");
    }
    credential.modelRequests += 1;
  }

  endpoints(): Endpoints {
    return {
      "POST /api/tessary/run-credentials": (request) => {
        const { account } = requireSession(this.state, request);
        const billingScopeId = fieldsOf(request).text("billingScopeId");
        // A digit, two letters and "_", then 43 characters of URL-safe Base64.
        const token = `1tr_${randomBytes(32).toString("base64url").slice(0, 43)}`;
        const credential = {
          credentialId: newId("runcred_"),
          token,
          billingScopeId,
          userId: account.id,
          revoked: false,
          modelRequests: 0,
        };
        this.credentials.push(credential);
        return { token, credentialId: credential.credentialId };
      },

      "DELETE /api/tessary/run-credentials": (request) => {
        const { account } = requireSession(this.state, request);
        const credentialId = fieldsOf(request).text("credentialId");
        const credential = this.credentials.find(
          (held) => held.credentialId === credentialId && held.userId === account.id,
        );
        if (credential) credential.revoked = true;
        return { revoked: Boolean(credential) };
      },

      "POST /api/tessary/notifications": (request) => {
        requireSession(this.state, request);
        const fields = fieldsOf(request);
        const push = {
          notificationId: fields.text("notificationId"),
          kind: fields.text("kind"),
          phoneDeviceId: fields.text("phoneDeviceId"),
          opaqueThreadToken: fields.text("opaqueThreadToken"),
        };
        if (!PUSH_KINDS.includes(push.kind)) {
          throw new Refusal(400, "invalid_request", "参数 kind 无效");
        }
        this.pushes.push(push);
        return { accepted: true };
      },
    };
  }
}
