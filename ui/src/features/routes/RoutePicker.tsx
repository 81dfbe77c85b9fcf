import { Route } from "lucide-react";
import { useState } from "react";
import { Notice, Popover, StatusDot } from "@/controls";
import { PICKER_TITLE, type RoutePickerModel, useRoutePicker } from "@/frame/routes";
import { ProxySelector } from "@/features/network/ProxySelector";
import { StatusBarItem } from "@/frame/shell";
import { AddRouteForm } from "./AddRouteForm";
import { LatencyText, RouteList } from "./RouteList";

interface RoutePickerProps {
  variant: "status" | "panel";
}

/** The service's routes, as a button of the status bar or as a section of a view. */
export function RoutePicker({ variant }: RoutePickerProps) {
  const picker = useRoutePicker();
  const [open, setOpen] = useState(false);
  const body = <PickerBody picker={picker} variant={variant} onChosen={() => setOpen(false)} />;
  if (variant === "panel") return <section aria-label={PICKER_TITLE}>{body}</section>;

  const { name, latency, label, overridden } = picker.status;
  return (
    <Popover
      open={open}
      onOpenChange={setOpen}
      side="top"
      aria-label={PICKER_TITLE}
      className="max-h-[min(480px,100vh-60px)] w-[300px]"
      trigger={
        <StatusBarItem tip={label} aria-label={label}>
          <Route />
          {overridden && <StatusDot tone="warning" />}
          <span className="max-w-32 truncate max-sm:hidden">{name}</span>
          <LatencyText {...latency} />
        </StatusBarItem>
      }
    >
      {body}
    </Popover>
  );
}

interface PickerBodyProps extends RoutePickerProps {
  picker: RoutePickerModel;
  onChosen(): void;
}

function PickerBody({ picker, variant, onChosen }: PickerBodyProps) {
  const [adding, setAdding] = useState(false);

  function showForm(shown: boolean) {
    picker.clearError();
    setAdding(shown);
  }

  async function add(name: string, address: string) {
    if (!(await picker.add(name, address))) return;
    setAdding(false);
    onChosen();
  }

  async function pick(id: string | null) {
    if (await picker.pick(id)) onChosen();
  }

  const error = picker.error && <Notice>{picker.error}</Notice>;
  return adding ? (
    <AddRouteForm picker={picker} onAdd={add} onCancel={() => showForm(false)}>
      {error}
    </AddRouteForm>
  ) : (
    <div className="space-y-2">
      <RouteList picker={picker} variant={variant} onPick={pick} onAdd={() => showForm(true)} />
      {error}
      {/* When no route answers, the proxy may be why. */}
      <div className="px-2">
        <ProxySelector />
      </div>
    </div>
  );
}
