// A Chat Completions answer, as WorkBuddy's models get one: streamed when asked, and a call of the
// first tool offered when there is one.

import type { ServerResponse } from "node:http";
import { newId } from "./state";

export const CHAT_REPLY = "你好，这条回复来自 Pelmora 的本地演示服务。";

export function answerChat(body: Record<string, unknown>, response: ServerResponse): void {
  const tools = Array.isArray(body.tools) ? (body.tools as { function?: { name?: string } }[]) : [];
  const tool = tools[0]?.function?.name;
  const id = newId("chatcmpl-");
  const model = String(body.model ?? "");
  const message = tool
    ? {
        role: "assistant",
        content: null,
        tool_calls: [
          { id: newId("call_"), type: "function", function: { name: tool, arguments: "{}" } },
        ],
      }
    : { role: "assistant", content: CHAT_REPLY };
  if (body.stream !== true) {
    response.writeHead(200, { "content-type": "application/json" });
    response.end(
      JSON.stringify({
        id,
        object: "chat.completion",
        model,
        choices: [{ index: 0, message, finish_reason: tool ? "tool_calls" : "stop" }],
      }),
    );
    return;
  }
  response.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
  const chunk = (delta: object, finish: string | null = null) =>
    `data: ${JSON.stringify({ id, object: "chat.completion.chunk", model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
  for (const piece of [...CHAT_REPLY]) response.write(chunk({ content: piece }));
  response.end(`${chunk({}, "stop")}data: [DONE]\n\n`);
}
