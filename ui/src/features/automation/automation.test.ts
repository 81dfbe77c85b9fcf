import { expect, test } from "vitest";
import type { OperationLog } from "./commands";
import { commandLine, logLine, mergeLogs, skillId, skillMaterialText } from "./logLines";

const entry = (id: string, atMs: number, status: string, more = {}): OperationLog => ({
  id,
  atMs,
  method: "desktop.open",
  status,
  ...more,
});

test("merges each record once and keeps the newest 200", () => {
  const first = entry("a", 1, "pending");
  expect(mergeLogs([first], [{ ...first }])).toEqual([first]);
  const many = Array.from({ length: 200 }, (_, index) => entry(`e${index}`, index, "completed"));
  const grown = mergeLogs(many, [entry("last", 999, "pending")]);
  expect(grown).toHaveLength(200);
  expect(grown[0]?.id).toBe("e1");
  expect(grown.at(-1)?.id).toBe("last");
});

test("words each record by its action, its state and its task", () => {
  const task = { pid: 42, cwd: "/w", command: "exec" };
  const cases: [OperationLog, string, string][] = [
    [
      { ...entry("t1", 0, "completed", { task, exitCode: 0 }), method: "codex.exec" },
      "调用 Codex CLI (exec) · 进程正常退出 · 退出码 0",
      "success",
    ],
    [
      { ...entry("t2", 0, "failed", { task }), method: "codex.exec" },
      "调用 Codex CLI (exec) · 启动或执行未完成",
      "error",
    ],
    [entry("q", 0, "completed"), "查询或打开页面 · 已完成", "success"],
    [
      { ...entry("s", 0, "unknown"), method: "desktop.service.stop" },
      "停止服务 · 结果未确认",
      "warning",
    ],
    [
      { ...entry("p", 0, "pending"), method: "desktop.providers.use" },
      "切换供应商 · 等待处理",
      "info",
    ],
  ];
  for (const [record, message, level] of cases) {
    expect(logLine(record)).toMatchObject({ message, level });
  }
  const line = logLine({ ...entry("t1", 0, "running", { task }), method: "codex.exec" });
  expect(line.detail).toBe("任务 t1 · 进程 42 · /w");
  expect(line.text).toBe(`${line.day} ${line.time} ${line.message}\n  ${line.detail}`);
});

test("quotes the launcher for the shell that runs it", () => {
  expect(commandLine("C:\\Users\\O'Neil\\pelmora.CMD", "--help")).toBe(
    "& 'C:\\Users\\O''Neil\\pelmora.CMD' --help",
  );
  expect(commandLine("/home/o'neil/pelmora", "--help")).toBe("'/home/o'\\''neil/pelmora' --help");
});

test("names the skill by its folder and builds the material around the request", () => {
  expect(skillId("/h/.agents/skills/pelmora-dev/SKILL.md")).toBe("pelmora-dev");
  expect(skillId("C:\\s\\pelmora\\SKILL.md")).toBe("pelmora");
  expect(skillId("SKILL.md")).toBe("pelmora");
  const material = { cliPath: "/bin/pelmora", skillPath: "/s/pelmora/SKILL.md", content: "BODY" };
  const text = skillMaterialText(material, "  run tests  ");
  expect(text.split("\n").slice(0, 4)).toEqual([
    "请基于 Pelmora 的本机 Pelmora CLI，帮助我创建一个自己的 Skill。",
    "",
    "我的需求：",
    "run tests",
  ]);
  expect(text).toContain("\n'/bin/pelmora' desktop status --json\n'/bin/pelmora' --help\n");
  expect(text.endsWith("\nBODY")).toBe(true);
  expect(skillMaterialText(material, " ")).toContain("请先询问我希望这个 Skill 完成什么任务。");
});
