// The team hub below "/remote-ws" on every route: a directory of knowledge entries, and questions
// that are answered after a number of polls that the test chooses.

import { randomUUID } from "node:crypto";
import { requireRelayKey } from "./access";
import { fieldsOf, Refusal, type Endpoints } from "./http";
import type { ServiceState } from "./state";

export interface TeamSource {
  id: string;
  name: string;
  entityKind?: string;
  slug?: string;
  description?: string;
  version: string;
  syncedAt: string;
  online: boolean;
}

export interface TeamQuery {
  id: string;
  sourceId: string;
  question: string;
  polls: number;
  notified: number;
}

export interface TeamAnswer {
  answer: string;
  confidence: string;
  citations: { path: string; locator: string; note: string }[];
}

const DEMO_SOURCE: TeamSource = {
  id: "src_design_0001",
  name: "设计规范",
  entityKind: "role",
  slug: "design",
  description: "界面与交互规范",
  version: "v3",
  syncedAt: "2026-12-01T08:00:00Z",
  online: true,
};

export class TeamHubStandIn {
  workspace = "星河团队";
  hubOnline = true;
  sources: TeamSource[] = [DEMO_SOURCE];
  /** How many status polls a question stays running before it is answered. */
  answerAfterPolls = 1;
  answer: TeamAnswer = {
    answer: "按钮圆角为 6px。",
    confidence: "high",
    citations: [{ path: "docs/ui.md", locator: "L12", note: "圆角" }],
  };
  readonly queries = new Map<string, TeamQuery>();

  constructor(private readonly state: ServiceState) {}

  endpoints(): Endpoints {
    return {
      "GET /remote-ws/hub/directory": (request) => {
        requireRelayKey(this.state, request);
        return {
          workspace: { name: this.workspace },
          hubOnline: this.hubOnline,
          sources: this.sources,
        };
      },

      "POST /remote-ws/hub/query": (request) => {
        requireRelayKey(this.state, request);
        const fields = fieldsOf(request);
        const sourceId = fields.text("sourceId");
        if (!this.sources.some((source) => source.id === sourceId)) {
          throw new Refusal(404, "source_not_found", "知识入口不存在");
        }
        const query = {
          id: randomUUID(),
          sourceId,
          question: fields.text("question"),
          polls: 0,
          notified: 0,
        };
        this.queries.set(query.id, query);
        return { query: { id: query.id } };
      },

      "GET /remote-ws/hub/query/*": (request) => {
        requireRelayKey(this.state, request);
        const query = this.find(request.url.pathname.split("/").at(-1) ?? "");
        query.polls += 1;
        const done = query.polls > this.answerAfterPolls;
        const source = this.sources.find((entry) => entry.id === query.sourceId);
        return {
          query: {
            id: query.id,
            status: done ? "completed" : "running",
            sourceName: source?.name ?? "",
            sourceVersion: source?.version ?? "",
            createdAt: "2026-12-28T10:00:00Z",
            durationMs: 1234,
            costFen: 0.05,
            knowledgeStatus: "verified",
            knowledgeReason: null,
            knowledgeRevision: 2,
            answer: done ? { status: "answered", ...this.answer } : null,
            failure: null,
          },
        };
      },

      "PUT /remote-ws/hub/query/*/notify": (request) => {
        requireRelayKey(this.state, request);
        this.find(request.url.pathname.split("/").at(-2) ?? "").notified += 1;
        return { subscribed: true };
      },
    };
  }

  private find(id: string): TeamQuery {
    const query = this.queries.get(decodeURIComponent(id));
    if (!query) throw new Refusal(404, "query_not_found", "查询不存在");
    return query;
  }
}
