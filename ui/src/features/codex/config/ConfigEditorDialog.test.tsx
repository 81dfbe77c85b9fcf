import { screen, waitFor } from "@testing-library/react";
import { expect, it } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import { OpenConfigEditor } from "./ConfigEditorDialog";
import { useConfigEditor } from "./useConfigEditor";

function Harness() {
  const editor = useConfigEditor();
  return (
    <>
      <button onClick={() => void editor.open()}>open</button>
      <OpenConfigEditor editor={editor} />
    </>
  );
}

const FILE = {
  path: "/home/u/.codex/config.toml",
  exists: true,
  content: 'model = "gpt-5"\n[model_providers.pelmora]\nexperimental_bearer_token = "sk-****"\n',
  expectedHash: "h1",
};

it("saves only once acknowledged, and keeps the text when the save is refused", async () => {
  fakeBridge.handle("read_codex_config_editor", () => FILE);
  let refuse = true;
  fakeBridge.handle("save_codex_config_editor", () => {
    if (refuse) throw "配置文件在编辑期间已被其它程序修改，请刷新后再保存";
    return FILE;
  });
  const { user } = renderInFrame(<Harness />);
  await user.click(screen.getByText("open"));
  const area = await screen.findByRole("textbox", { name: "config.toml 原文编辑区" });
  await user.type(area, "# mine");
  const save = screen.getByRole<HTMLButtonElement>("button", { name: "保存配置" });
  expect(save.disabled).toBe(true);

  await user.click(screen.getByRole("checkbox"));
  await user.click(save);
  expect(await screen.findByText(/已被其它程序修改/)).toBeTruthy();
  expect((area as HTMLTextAreaElement).value).toBe(`${FILE.content}# mine`);

  refuse = false;
  await user.click(save);
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(fakeBridge.callsOf("save_codex_config_editor").at(-1)).toEqual({
    input: { expectedHash: "h1", content: `${FILE.content}# mine` },
  });
});

it("steps through matches with wrapping, and Escape clears the search without closing", async () => {
  // CR LF as Windows writes it; the offsets are those of the text area's own text.
  fakeBridge.handle("read_codex_config_editor", () => ({
    ...FILE,
    content: FILE.content.replace(/\n/g, "\r\n"),
  }));
  const { user } = renderInFrame(<Harness />);
  await user.click(screen.getByText("open"));
  const search = await screen.findByRole("textbox", { name: "搜索 config.toml" });
  expect(screen.getByText("Enter 查找下一个")).toBeTruthy();

  await user.type(search, "MODEL");
  expect(screen.getByText("1 / 2")).toBeTruthy();
  await user.keyboard("{Enter}");
  expect(screen.getByText("2 / 2")).toBeTruthy();
  await user.keyboard("{Enter}");
  expect(screen.getByText("1 / 2")).toBeTruthy();
  await user.keyboard("{Shift>}{Enter}{/Shift}");
  expect(screen.getByText("2 / 2")).toBeTruthy();
  const area = screen.getByRole<HTMLTextAreaElement>("textbox", { name: "config.toml 原文编辑区" });
  expect(area.value.slice(area.selectionStart, area.selectionEnd)).toBe("model");
  expect(area.selectionStart).toBe(FILE.content.indexOf("[model_") + 1);

  await user.keyboard("{Escape}");
  expect((search as HTMLInputElement).value).toBe("");
  expect(screen.getByRole("dialog")).toBeTruthy();
  await user.click(screen.getByRole("textbox", { name: "config.toml 原文编辑区" }));
  await user.keyboard("{Escape}");
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
});

it("Ctrl+F brings the search back from anywhere in the dialog, its buttons too", async () => {
  fakeBridge.handle("read_codex_config_editor", () => FILE);
  const { user } = renderInFrame(<Harness />);
  await user.click(screen.getByText("open"));
  const search = await screen.findByRole<HTMLInputElement>("textbox", { name: "搜索 config.toml" });
  await user.type(search, "model");

  for (const name of ["取消", "关闭"]) {
    screen.getByRole("button", { name }).focus();
    await user.keyboard("{Control>}f{/Control}");
    expect(document.activeElement).toBe(search);
    expect(search.value.slice(search.selectionStart!, search.selectionEnd!)).toBe("model");
  }
});
