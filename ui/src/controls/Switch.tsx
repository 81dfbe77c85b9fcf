import * as Radix from "@radix-ui/react-switch";

interface SwitchProps {
  checked: boolean;
  onChange(checked: boolean): void;
  disabled?: boolean;
  "aria-label": string;
}

export function Switch({ onChange, ...rest }: SwitchProps) {
  return (
    <Radix.Root
      onCheckedChange={onChange}
      className="inline-flex h-5 w-9 shrink-0 rounded-full bg-foreground/20 p-0.5 transition-colors disabled:cursor-not-allowed disabled:opacity-50 aria-checked:bg-primary"
      {...rest}
    >
      <Radix.Thumb className="size-4 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-4" />
    </Radix.Root>
  );
}
