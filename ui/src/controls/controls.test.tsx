import { screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, test, vi } from "vitest";
import { renderInFrame } from "@/frame/testing/render";
import { CopyButton, HoverCard, ModalDialog, Select, type SelectOption } from ".";

const button = (name: string) => screen.getByRole<HTMLButtonElement>("button", { name });
const focusedText = () => document.activeElement?.textContent;

describe("ModalDialog", () => {
  function Stack({ level = 1 }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button data-autofocus onClick={() => setOpen(true)}>
          open {level}
        </button>
        {open && (
          <ModalDialog title={`dialog ${level}`} onClose={() => setOpen(false)}>
            <Stack level={level + 1} />
          </ModalDialog>
        )}
      </>
    );
  }

  test("Escape closes only the top dialog, and the focus returns to its opener", async () => {
    const { user } = renderInFrame(<Stack />);
    await user.click(button("open 1"));
    await user.keyboard("{Enter}");
    expect(focusedText()).toBe("open 3");

    await user.keyboard("{Escape}");
    await waitFor(() => expect(focusedText()).toBe("open 2"));
    expect(screen.queryByText("dialog 2")).toBeNull();
    screen.getByRole("dialog", { name: "dialog 1" });
  });

  test.each([
    [false, 3],
    [true, 0],
  ])("with dismissDisabled %s, the three ways out close it %i times", async (disabled, times) => {
    const onClose = vi.fn();
    const { user } = renderInFrame(
      <ModalDialog title="dialog" dismissDisabled={disabled} onClose={onClose} />,
    );
    await user.click(button("关闭"));
    await user.keyboard("{Escape}");
    await user.click(screen.getByRole("dialog").parentElement!);
    expect(onClose).toHaveBeenCalledTimes(times);
  });
});

describe("Select", () => {
  const options = ["a", "b", "c", "d"].map((value) => ({
    value,
    label: value,
    disabled: value === "b" || value === "d",
  }));

  function renderInDialog(list: SelectOption[]) {
    const [onChange, onClose] = [vi.fn(), vi.fn()];
    const { user } = renderInFrame(
      <ModalDialog title="dialog" onClose={onClose}>
        <Select aria-label="letter" value="a" options={list} onChange={onChange} />
      </ModalDialog>,
    );
    const trigger = screen.getByRole("combobox");
    trigger.focus();
    return { user, trigger, onChange, onClose };
  }

  test.each([
    ["{ArrowDown}", "a"],
    ["{ArrowUp}", "c"],
    ["{ArrowDown}{ArrowDown}", "c"],
    ["{ArrowDown}{ArrowDown}{ArrowDown}", "a"],
    ["{Enter}{End}", "c"],
    ["{ArrowUp}{Home}", "a"],
  ])("%s highlights %s, skipping disabled options", async (keys, value) => {
    const { user, onChange } = renderInDialog(options);
    await user.keyboard(`${keys}{Enter}`);
    expect(onChange.mock.calls).toEqual([[value]]);
  });

  test.each(["{Escape}", "{Tab}"])("%s closes the list and not the dialog", async (key) => {
    const { user, trigger, onChange, onClose } = renderInDialog(options);
    await user.keyboard(`{ArrowDown}${key}`);
    await waitFor(() => expect(document.activeElement).toBe(trigger));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  test("a list with nothing to choose stays closed", async () => {
    const { user, trigger } = renderInDialog(options.filter((option) => option.disabled));
    await user.click(trigger);
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("HoverCard", () => {
  const card = <HoverCard content={<button data-autofocus>inside</button>}>trigger</HoverCard>;

  test("the keyboard gets into the card and out again", async () => {
    const { user } = renderInFrame(card);
    await user.keyboard("{Tab}{ArrowDown}");
    await waitFor(() => expect(focusedText()).toBe("inside"));
    await user.keyboard("{Escape}");
    expect(screen.queryByText("inside")).toBeNull();
    expect(focusedText()).toBe("trigger");
  });

  test("it closes after the pointer has moved away", async () => {
    const { user } = renderInFrame(card);
    await user.hover(button("trigger"));
    screen.getByText("inside");
    await user.pointer({ target: document.body, coords: { clientX: 300, clientY: 300 } });
    await waitFor(() => expect(screen.queryByText("inside")).toBeNull());
  });
});

test("CopyButton falls back to the copy command, and says so when that fails too", async () => {
  const { user } = renderInFrame(<CopyButton text value="secret" />);
  vi.spyOn(navigator.clipboard, "writeText").mockRejectedValue(new Error("denied"));

  document.execCommand = () => false;
  await user.click(button("复制"));
  expect(screen.getByRole("alert").textContent).toContain("复制未成功");

  document.execCommand = () => document.querySelector("textarea")?.value === "secret";
  await user.click(button("复制"));
  expect(screen.queryByRole("alert")).toBeNull();
  expect(document.querySelector("textarea")).toBeNull();
});
