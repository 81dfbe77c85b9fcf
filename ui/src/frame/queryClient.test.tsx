import { useQuery } from "@tanstack/react-query";
import { screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";

test("a query that follows the focus asks again when the desktop window comes to the front", async () => {
  let asked = 0;
  function Asked() {
    const { data } = useQuery({
      queryKey: ["asked"],
      queryFn: () => ++asked,
      refetchOnWindowFocus: true,
    });
    return `asked ${data}`;
  }
  renderInFrame(<Asked />);
  await screen.findByText("asked 1");

  fakeBridge.emit("window-focus-changed", false);
  fakeBridge.emit("window-focus-changed", true);
  await screen.findByText("asked 2");
  expect(asked).toBe(2);
});

test("a poll goes on while the desktop window is behind others and the page is still seen", async () => {
  let asked = 0;
  function Polled() {
    const { data } = useQuery({
      queryKey: ["polled"],
      queryFn: () => ++asked,
      refetchInterval: 20,
    });
    return `polled ${data}`;
  }
  renderInFrame(<Polled />);
  await screen.findByText("polled 1");

  fakeBridge.emit("window-focus-changed", true);
  fakeBridge.emit("window-focus-changed", false);
  const before = asked;
  await expect.poll(() => asked, { timeout: 5_000 }).toBeGreaterThan(before + 2);
});
