import { expect, it } from "vitest";
import {
  defaultFolder,
  folderHistory,
  folderName,
  launchFailure,
  offeredFolders,
  rememberFolder,
} from "./history";

it("reads damaged history as empty and drops blanks, repeats and a stray last folder", () => {
  localStorage.setItem("pelmora.codexCliDirectories", "{not json");
  expect(folderHistory.read()).toEqual({ directories: [], lastDirectory: null });
  localStorage.setItem(
    "pelmora.codexCliDirectories",
    JSON.stringify({ directories: ["/a", " ", "/a", 3, "/b"], lastDirectory: "/c" }),
  );
  expect(folderHistory.read()).toEqual({ directories: ["/a", "/b"], lastDirectory: null });
});

it("remembers a folder once, offers a picked one and focuses it first", () => {
  const history = rememberFolder(
    rememberFolder({ directories: [], lastDirectory: null }, "/a"),
    "/b",
  );
  expect(rememberFolder(history, "/a")).toEqual({ directories: ["/a", "/b"], lastDirectory: "/a" });
  expect(offeredFolders(history, "/c")).toEqual(["/a", "/b", "/c"]);
  expect(offeredFolders(history, "/a")).toEqual(["/a", "/b"]);
  expect(defaultFolder(history, null)).toBe("/b");
  expect(defaultFolder(history, "/c")).toBe("/c");
  expect(defaultFolder({ directories: ["/x"], lastDirectory: null }, null)).toBe("/x");
});

it.each([
  ["C:\\Users\\me\\proj\\", "proj"],
  ["/home/me/it's/", "it's"],
  ["/", "/"],
])("names %s by its last segment", (folder, name) => {
  expect(folderName(folder)).toBe(name);
});

it("maps the launch codes and nothing else", () => {
  expect(launchFailure("terminal_missing")).toBe("terminalGone");
  expect(launchFailure("vscode_launch_unconfirmed")).toBe("unconfirmed");
  expect(launchFailure("启动终端失败: denied")).toBe("other");
});
