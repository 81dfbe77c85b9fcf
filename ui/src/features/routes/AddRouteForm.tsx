import { type ReactNode, useState } from "react";
import { Button, Field, HoverCard, Input, Notice } from "@/controls";
import { SupportContact } from "@/features/support/SupportContact";
import { MAX_ROUTE_NAME_LENGTH, type RoutePickerModel } from "@/frame/routes";
import { useI18n } from "./texts";

interface AddRouteFormProps {
  picker: RoutePickerModel;
  onAdd(name: string, address: string): void;
  onCancel(): void;
  /** Shown above the buttons. */
  children: ReactNode;
}

export function AddRouteForm({ picker, onAdd, onCancel, children }: AddRouteFormProps) {
  const { t } = useI18n();
  const [name, setName] = useState("");
  const [address, setAddress] = useState("");
  const origin = picker.originFor(address);

  return (
    <form
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        onAdd(name, address);
      }}
      className="space-y-3 p-1"
    >
      <header className="space-y-1">
        <h2 className="font-semibold">{t("addRoute.title")}</h2>
        <p className="text-xs text-muted-foreground">
          {t("addRoute.hintBefore")}
          <HoverCard content={<SupportContact />}>
            <span className="text-primary">{t("addRoute.hintSupport")}</span>
          </HoverCard>
          {t("addRoute.hintAfter")}
        </p>
      </header>
      <Field label={t("addRoute.name")}>
        <Input
          autoFocus
          maxLength={MAX_ROUTE_NAME_LENGTH}
          value={name}
          onChange={(event) => setName(event.target.value)}
        />
      </Field>
      <Field label={t("addRoute.address")} hint={t("addRoute.addressNote")}>
        <Input
          type="url"
          placeholder={t("addRoute.addressPlaceholder")}
          value={address}
          onChange={(event) => setAddress(event.target.value)}
        />
      </Field>
      <Notice tone="warning">
        {t("addRoute.credentialsNote", { origin: origin ?? t("addRoute.unknownOrigin") })}
      </Notice>
      {children}
      <div className="flex justify-end gap-2">
        <Button variant="outline" size="small" onClick={onCancel}>
          {t("common.cancel")}
        </Button>
        <Button type="submit" size="small" disabled={!origin || !name.trim()} busy={picker.busy}>
          {t("addRoute.submit")}
        </Button>
      </div>
    </form>
  );
}
