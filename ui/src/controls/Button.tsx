import type { LucideIcon } from "lucide-react";
import { type ButtonHTMLAttributes, forwardRef } from "react";
import { cn } from "./cn";
import { Spinner } from "./Loading";
import { Tooltip } from "./Tooltip";

const VARIANTS = {
  default: "bg-primary text-primary-foreground shadow-sm enabled:hover:bg-primary/90",
  destructive:
    "bg-destructive text-destructive-foreground shadow-sm enabled:hover:bg-destructive/90",
  outline: "border border-input bg-card shadow-surface enabled:hover:bg-accent/70",
  secondary: "bg-secondary text-secondary-foreground enabled:hover:bg-secondary/70",
  ghost: "text-muted-foreground enabled:hover:bg-accent enabled:hover:text-accent-foreground",
  link: "h-auto rounded-sm px-0 text-primary underline-offset-4 enabled:hover:underline",
};

const SIZES = {
  default: "h-9 gap-2 px-4 text-sm",
  small: "h-8 gap-1.5 px-3 text-xs [&>svg]:size-3.5",
  large: "h-11 gap-2 px-6 text-sm",
  icon: "size-8",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: keyof typeof VARIANTS;
  size?: keyof typeof SIZES;
  icon?: LucideIcon;
  /** Disables the button and shows a spinner in place of its icon. */
  busy?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  {
    variant = "default",
    size = "default",
    icon: Icon,
    busy,
    disabled,
    className,
    children,
    ...rest
  },
  ref,
) {
  return (
    <button
      ref={ref}
      type="button"
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      className={cn(
        "inline-flex shrink-0 select-none items-center justify-center whitespace-nowrap rounded-lg font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50 aria-busy:cursor-wait aria-busy:opacity-75",
        SIZES[size],
        VARIANTS[variant],
        className,
      )}
      {...rest}
    >
      {busy ? <Spinner /> : Icon && <Icon />}
      {children}
    </button>
  );
});

interface IconButtonProps extends Omit<ButtonProps, "size"> {
  icon: LucideIcon;
  /** The accessible name and, unless `tip` says more, the tooltip. */
  label: string;
  tip?: string;
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, tip = label, ...rest },
  ref,
) {
  return (
    <Tooltip text={tip}>
      <Button ref={ref} variant="ghost" size="icon" aria-label={label} {...rest} />
    </Tooltip>
  );
});
