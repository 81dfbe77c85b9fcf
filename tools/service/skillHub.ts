// A stand-in for the skill catalogue, an outside service: categories, a catalogue with its search,
// two showcases, skill details, and packages whose file lists it signs with an Ed25519 key that it
// makes when it starts. Nothing of the key is kept anywhere.

import { createHash, generateKeyPairSync, sign } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";
import { sendJson } from "./http";
import { Route } from "./route";

export const SKILL_HUB_ISSUER = "skillhub.example";

export interface CatalogueSkill {
  slug: string;
  name?: string;
  iconUrl?: string;
  description?: string;
  description_zh?: string;
  category?: string;
  version?: string;
  downloads?: number;
  installs?: number;
  stars?: number;
  source?: string;
  ownerName?: string;
  labels?: { pricing_type?: string; requires_api_key?: string };
  namespace?: { displayName: string };
  publisher?: { name: string; verified?: boolean };
  subCategories?: { key: string; name: string }[];
}

interface ListedFile {
  path: string;
  sha256: string;
  size: number;
}

/** One version of a package. A test may spoil what is listed, served or signed. */
export interface PublishedPackage {
  listed: ListedFile[];
  served: Map<string, Buffer>;
  payload: string;
  /** What the signature covers, where that is not `payload`. */
  signedText?: string;
  signed: boolean;
}

const sha256 = (bytes: Buffer | string) => createHash("sha256").update(bytes).digest("hex");

/** The content hash that the package's signed statement names. */
export function contentHash(files: ListedFile[]): string {
  const sorted = [...files].sort((a, b) =>
    Buffer.compare(Buffer.from(a.path), Buffer.from(b.path)),
  );
  return sha256(sorted.map((file) => `${file.path}:${file.sha256}\n`).join(""));
}

export class SkillHubStandIn {
  readonly route = new Route("skillhub", "SkillHub", (incoming, response) =>
    this.serve(incoming, response),
  );
  readonly categories = [
    { key: "development", name: "开发工具", nameEn: "Development", active: true },
    { key: "writing", name: "写作", nameEn: "Writing", active: true },
    { key: "retired", name: "旧分类", nameEn: "Retired", active: false },
  ];
  readonly skills: CatalogueSkill[] = [];
  /** The paths asked for, oldest first. */
  readonly requests: string[] = [];
  private readonly packages = new Map<string, PublishedPackage>();
  private readonly keys = generateKeyPairSync("ed25519");

  get origin(): string {
    return this.route.origin;
  }

  /** What the product file needs for Pelmora to use this catalogue. */
  productSettings() {
    return {
      apiOrigin: this.origin,
      siteUrl: this.origin,
      redirectHosts: ["127.0.0.1"],
      trustedIssuer: SKILL_HUB_ISSUER,
    };
  }

  /** Lists a skill in the catalogue and publishes its package, signed. */
  publish(skill: CatalogueSkill, files: Record<string, string>): PublishedPackage {
    const version = skill.version ?? "1.0.0";
    const index = this.skills.findIndex((listed) => listed.slug === skill.slug);
    if (index >= 0) this.skills[index] = { ...skill, version };
    else this.skills.push({ ...skill, version });
    const served = new Map(Object.entries(files).map(([path, text]) => [path, Buffer.from(text)]));
    const listed = [...served].map(([path, bytes]) => ({
      path,
      sha256: sha256(bytes),
      size: bytes.length,
    }));
    const payload = JSON.stringify({
      content_hash: contentHash(listed),
      file_count: listed.length,
      issuer: SKILL_HUB_ISSUER,
      skill_slug: skill.slug,
      skill_version: version,
    });
    const published = { listed, served, payload, signed: true };
    this.packages.set(`${skill.slug}@${version}`, published);
    return published;
  }

  start = () => this.route.start();
  stop = () => this.route.stop();

  private serve(incoming: IncomingMessage, response: ServerResponse): void {
    const url = new URL(incoming.url ?? "/", this.origin);
    this.requests.push(url.pathname);
    const answer = incoming.method === "GET" ? this.answer(url) : undefined;
    if (answer === undefined) return sendJson(response, 404, { message: "not found" });
    if (Buffer.isBuffer(answer)) {
      response.writeHead(200, { "content-type": "application/octet-stream" });
      return void response.end(answer);
    }
    sendJson(response, 200, answer);
  }

  private answer(url: URL): unknown {
    const path = url.pathname;
    const query = url.searchParams;
    if (path === "/api/v1/categories") return { items: this.categories };
    if (path === "/api/skills") return this.page(query);
    const showcase = /^\/api\/v1\/showcase\/(trending|recommended)$/.exec(path);
    if (showcase) {
      const skills = [...this.skills].sort((a, b) => (b.stars ?? 0) - (a.stars ?? 0));
      return { skills: showcase[1] === "trending" ? skills : skills.slice(0, 3) };
    }
    if (path === "/api/v1/open/platform/keys") {
      const raw = this.keys.publicKey.export({ format: "jwk" }).x ?? "";
      return {
        keys: [
          {
            key_id: "stand-in-1",
            algorithm: "Ed25519",
            public_key_raw_b64: Buffer.from(raw, "base64url").toString("base64"),
            status: "active",
            issuer: SKILL_HUB_ISSUER,
          },
        ],
      };
    }
    const signature = /^\/api\/v1\/open\/skills\/([^/]+)\/versions\/([^/]+)\/signature$/.exec(path);
    if (signature) {
      const found = this.packages.get(`${signature[1]}@${signature[2]}`);
      if (!found) return undefined;
      return {
        content_hash: contentHash(found.listed),
        key_id: "stand-in-1",
        payload: found.payload,
        signature: sign(
          null,
          Buffer.from(found.signedText ?? found.payload),
          this.keys.privateKey,
        ).toString("base64"),
        signed: found.signed,
      };
    }
    const skill = /^\/api\/v1\/skills\/([^/]+)(\/files|\/file)?$/.exec(path);
    if (!skill) return undefined;
    const listed = this.skills.find((entry) => entry.slug === skill[1]);
    if (!skill[2]) {
      if (!listed) return undefined;
      return {
        skill: {
          slug: listed.slug,
          displayName: listed.name,
          iconUrl: listed.iconUrl,
          summary: listed.description,
          summaryZh: listed.description_zh,
          category: listed.category,
          source: listed.source,
          labels: listed.labels,
          subCategories: listed.subCategories,
          stats: { downloads: listed.downloads, installs: listed.installs, stars: listed.stars },
        },
        latestVersion: { version: listed.version },
        namespace: listed.namespace,
        publisher: listed.publisher,
      };
    }
    const found = this.packages.get(`${skill[1]}@${query.get("version")}`);
    if (!found) return undefined;
    if (skill[2] === "/files") return { count: found.listed.length, files: found.listed };
    return found.served.get(query.get("path") ?? "");
  }

  private page(query: URLSearchParams) {
    const keyword = query.get("keyword")?.toLowerCase();
    const category = query.get("category");
    const source = query.get("source");
    const labels = query.get("labels");
    const passing = this.skills.filter(
      (skill) =>
        (!keyword ||
          `${skill.slug} ${skill.name ?? ""} ${skill.description_zh ?? skill.description ?? ""}`
            .toLowerCase()
            .includes(keyword)) &&
        (!category ||
          (category === "pay-skill"
            ? skill.labels?.pricing_type === "paid"
            : skill.category === category)) &&
        (!source || skill.source === source) &&
        (!labels || `requires_api_key:${skill.labels?.requires_api_key ?? "false"}` === labels),
    );
    const sortBy = (query.get("sortBy") ?? "score") as "downloads" | "stars" | "score";
    const order = (skill: CatalogueSkill) =>
      sortBy === "downloads" ? (skill.downloads ?? 0) : (skill.stars ?? 0);
    passing.sort((a, b) => order(b) - order(a));
    const page = Number(query.get("page") ?? 1);
    const size = Number(query.get("pageSize") ?? 20);
    return {
      code: 0,
      message: "",
      data: { skills: passing.slice((page - 1) * size, page * size), total: passing.length },
    };
  }
}

/** A small catalogue to browse, in development and in tests. */
export function publishDemoCatalogue(hub: SkillHubStandIn): void {
  const skill = (slug: string, name: string, description: string) =>
    `---\nname: ${slug}\ndescription: ${description}\n---\n\n# ${name}\n\n${description}\n`;
  hub.publish(
    {
      slug: "commit-helper",
      name: "提交说明助手",
      description_zh: "根据暂存的改动写出清楚的提交说明，并提醒遗漏的测试。",
      category: "development",
      downloads: 12840,
      installs: 5321,
      stars: 812,
      source: "official",
      namespace: { displayName: "pelmora-labs" },
      publisher: { name: "Pelmora Labs", verified: true },
      subCategories: [{ key: "git", name: "Git" }],
    },
    {
      "SKILL.md": skill(
        "commit-helper",
        "提交说明助手",
        "Writes clear commit messages from staged changes.",
      ),
      "scripts/summarize.sh": "#!/bin/sh\ngit diff --cached --stat\n",
      "agents/openai.yaml": "dependencies:\n  tools: [git]\n",
    },
  );
  hub.publish(
    {
      slug: "weekly-report",
      name: "周报整理",
      description_zh: "把一周的提交与会议记录整理成周报。",
      category: "writing",
      downloads: 3210,
      installs: 1402,
      stars: 233,
      source: "community",
      ownerName: "writer-kit",
    },
    { "SKILL.md": skill("weekly-report", "周报整理", "Turns a week of notes into a report.") },
  );
  hub.publish(
    {
      slug: "translate-pro",
      name: "专业翻译",
      description_zh: "按术语表翻译文档，需要第三方翻译服务的 API Key。",
      category: "writing",
      downloads: 987,
      installs: 400,
      stars: 61,
      source: "openshelf",
      labels: { pricing_type: "paid", requires_api_key: "true" },
      publisher: { name: "Glossa" },
    },
    {
      "SKILL.md": skill("translate-pro", "专业翻译", "Translates documents with a glossary."),
      "assets/glossary.csv": "term,translation\n",
    },
  );
}
