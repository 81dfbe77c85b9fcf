// A scripted model that speaks the Responses API.

import type { ServerResponse } from "node:http";
import { sendJson } from "./http";
import { newId, type TokenUsage } from "./state";

export const GREETING = "你好，这条回复来自 Pelmora 的本地演示服务。";

const DEFAULT_USAGE: TokenUsage = { inputTokens: 12_000, cachedTokens: 8000, outputTokens: 240 };

/** The members of a request that the model looks at; a test finds the others here too. */
export interface ModelRequest extends Record<string, unknown> {
  model: string;
  input: string | Record<string, unknown>[];
  stream?: boolean;
}

export interface Turn {
  /** What the model says: `GREETING` unless it calls a tool. */
  text?: string;
  toolCall?: { name: string; arguments: Record<string, unknown> };
  /** A call of a freeform tool, such as the code-mode host's "exec", with its raw input. */
  customToolCall?: { name: string; input: string };
  usage?: TokenUsage;
  /** How long the stream waits, once its other events are out, before its last one. */
  holdMs?: number;
  /** The connection breaks in place of the last event. */
  cut?: boolean;
}

type StreamEvent = [type: string, members: Record<string, unknown>];

function outputItem({ text = GREETING, toolCall, customToolCall }: Turn) {
  if (customToolCall) {
    return {
      type: "custom_tool_call" as const,
      id: newId("ctc_"),
      call_id: newId("call_"),
      name: customToolCall.name,
      input: customToolCall.input,
    };
  }
  if (toolCall) {
    return {
      type: "function_call" as const,
      id: newId("fc_"),
      call_id: newId("call_"),
      name: toolCall.name,
      arguments: JSON.stringify(toolCall.arguments),
    };
  }
  return {
    type: "message" as const,
    id: newId("msg_"),
    role: "assistant",
    content: [{ type: "output_text", text, annotations: [] }],
  };
}

function* itemEvents(item: ReturnType<typeof outputItem>): Generator<StreamEvent> {
  const place = { output_index: 0 };
  if (item.type === "message") {
    yield ["response.output_item.added", { ...place, item: { ...item, content: [] } }];
    for (const delta of item.content.flatMap((part) => part.text.match(/.{1,8}/gsu) ?? [])) {
      yield ["response.output_text.delta", { ...place, item_id: item.id, content_index: 0, delta }];
    }
  } else if (item.type === "custom_tool_call") {
    yield ["response.output_item.added", { ...place, item: { ...item, input: "" } }];
  } else {
    yield ["response.output_item.added", { ...place, item: { ...item, arguments: "" } }];
  }
  yield ["response.output_item.done", { ...place, item }];
}

function usageRecord({ inputTokens, cachedTokens, outputTokens }: TokenUsage) {
  return {
    input_tokens: inputTokens,
    input_tokens_details: { cached_tokens: cachedTokens },
    output_tokens: outputTokens,
    output_tokens_details: { reasoning_tokens: 0 },
    total_tokens: inputTokens + outputTokens,
  };
}

export class ScriptedModel {
  /** What it has been asked, oldest first. */
  readonly requests: ModelRequest[] = [];
  private readonly turns: Turn[] = [];

  /** Queues the next answers. When none is queued, the model greets. */
  script(...turns: Turn[]): void {
    this.turns.push(...turns);
  }

  /** Plays the next turn. `onComplete` runs just before the client learns that it is complete. */
  async answer(
    request: ModelRequest,
    response: ServerResponse,
    onComplete: (usage: TokenUsage) => void,
  ): Promise<void> {
    this.requests.push(request);
    const turn = this.turns.shift() ?? {};
    const usage = turn.usage ?? DEFAULT_USAGE;
    const item = outputItem(turn);
    const head = { id: newId("resp_"), object: "response", model: request.model };
    const completed = { ...head, status: "completed", output: [item], usage: usageRecord(usage) };
    if (!request.stream) {
      onComplete(usage);
      return sendJson(response, 200, completed);
    }

    const send = ([type, members]: StreamEvent) =>
      new Promise((sent) =>
        response.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...members })}\n\n`, sent),
      );
    response.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
    await send(["response.created", { response: { ...head, status: "in_progress", output: [] } }]);
    for (const event of itemEvents(item)) await send(event);
    if (turn.holdMs) await new Promise((held) => setTimeout(held, turn.holdMs));
    if (turn.cut) return void response.destroy();
    onComplete(usage);
    await send(["response.completed", { response: completed }]);
    response.end();
  }
}
