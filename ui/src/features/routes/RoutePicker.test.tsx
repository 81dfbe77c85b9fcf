import { screen, waitFor } from "@testing-library/react";
import { expect, test } from "vitest";
import { routeMeasurement } from "@/frame/routes";
import { fakeService } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { RoutePicker } from "./RoutePicker";

const button = (name: string | RegExp) => screen.findByRole<HTMLButtonElement>("button", { name });
const closed = () => waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

async function openPicker() {
  routeMeasurement.start();
  const { user } = renderInFrame(<RoutePicker variant="status" />);
  const trigger = await button(/^Pelmora 线路.*最近一次检测/);
  await user.click(trigger);
  return { user, trigger };
}

test("picking a route by keyboard pins it and returns to the status button", async () => {
  const { user, trigger } = await openPicker();
  (await button(/^线路二/)).focus();
  await user.keyboard("{Enter}");
  await closed();
  expect(fakeService.route.preferences?.manualId).toBe("builtin-r2");
  await waitFor(() => expect(document.activeElement).toBe(trigger));
});

test("the form says where the credentials will go, and why a route is refused", async () => {
  const { user } = await openPicker();
  await user.click(await button("添加线路"));
  await user.keyboard("应急");
  const address = screen.getByLabelText("线路地址");
  const submit = await button("添加并切换");
  const enter = async (text: string) => {
    await user.clear(address);
    await user.paste(text);
  };

  await enter("https://r9.relay.pelmora.example/other");
  expect(submit.disabled).toBe(true);

  await enter(fakeService.route.origin);
  await user.click(submit);
  expect((await screen.findByRole("alert")).textContent).toBe("此线路地址已在清单中");

  await enter("https://r9.relay.pelmora.example/v1");
  screen.getByText(/将发送至 https:\/\/r9\.relay\.pelmora\.example。/);
  await user.click(submit);
  await closed();
  expect(fakeService.route.origin).toBe("https://r9.relay.pelmora.example");
});
