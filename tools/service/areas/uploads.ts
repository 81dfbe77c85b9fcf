// The storage that the gateway moves a turn's inline images and files to.

import { createHash } from "node:crypto";
import { requireRelayKey } from "../access";
import { fieldsOf, Refusal, type Endpoints } from "../http";
import { newId, type ServiceState } from "../state";

const SIGNATURE_HEADER = "x-upload-signature";

interface Upload {
  signature: string;
  bytes: number;
  /** Known for images only: a file's digest is taken over its base64 text. */
  md5: string | null;
  content?: Buffer;
}

export function uploadEndpoints(state: ServiceState): Endpoints {
  const uploads = new Map<string, Upload>();

  return {
    "POST /api/relay/presign-image"(request) {
      requireRelayKey(state, request);
      const fields = fieldsOf(request);
      // The gateway dates an upload by the number after the last underscore.
      const path = `/uploads/${newId("")}_${Date.now()}.${encodeURIComponent(fields.text("ext"))}`;
      const signature = newId("");
      const md5 = fields.text("kind") === "image" ? fields.text("md5") : null;
      uploads.set(path, { signature, bytes: fields.number("bytes"), md5 });
      const url = request.url.origin + path;
      return { putUrl: url, getUrl: url, putHeaders: { [SIGNATURE_HEADER]: signature } };
    },

    "PUT /uploads/*"({ url, headers, body }) {
      const upload = uploads.get(url.pathname);
      if (!upload || upload.signature !== headers[SIGNATURE_HEADER]) {
        throw new Refusal(403, "invalid_signature", "上传签名无效");
      }
      const md5 = createHash("md5").update(body).digest("hex");
      if (body.length !== upload.bytes || md5 !== (upload.md5 ?? md5)) {
        throw new Refusal(400, "invalid_upload", "上传内容与申请不符");
      }
      upload.content = body;
      return {};
    },

    "GET /uploads/*"({ url }, response) {
      const content = uploads.get(url.pathname)?.content;
      if (!content) throw new Refusal(404, "not_found", "文件不存在");
      response.end(content);
    },
  };
}
