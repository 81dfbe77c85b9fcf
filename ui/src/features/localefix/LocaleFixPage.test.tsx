import { act } from "@testing-library/react";
import { expect, test } from "vitest";
import { resolveHost, useCodexHost } from "@/features/codex/host";
import { currentView, navigate, navigation } from "@/frame/navigation";
import { renderInFrame } from "@/frame/testing/render";
import { LocaleFixPage } from "./LocaleFixPage";

test("the page gives way to the directory once the CLI becomes the host", async () => {
  useCodexHost.setState(resolveHost("app", { appInstalled: true, cliInstalled: true }));
  navigation.reset(["overview", "lab", "localefix"]);
  navigate("localefix");
  renderInFrame(<LocaleFixPage />);
  expect(currentView()).toBe("localefix");

  await act(() =>
    useCodexHost.setState(resolveHost("cli", { appInstalled: true, cliInstalled: true })),
  );
  expect(currentView()).toBe("lab");
});
