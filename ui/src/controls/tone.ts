/** What a colour says. Controls take a tone, so that no screen picks status colours of its own. */
export type Tone = "neutral" | "primary" | "success" | "warning" | "alert" | "error" | "info";

export const TONE_TEXT: Record<Tone, string> = {
  neutral: "text-muted-foreground",
  primary: "text-primary",
  success: "text-success",
  warning: "text-warning",
  alert: "text-alert",
  error: "text-destructive",
  info: "text-info",
};

/** A faint wash and its border, to lie behind text. */
export const TONE_WASH: Record<Tone, string> = {
  neutral: "border-border bg-muted/60",
  primary: "border-primary/25 bg-primary/[0.08]",
  success: "border-success/25 bg-success/[0.08]",
  warning: "border-warning/25 bg-warning/[0.08]",
  alert: "border-alert/25 bg-alert/[0.08]",
  error: "border-destructive/25 bg-destructive/[0.08]",
  info: "border-info/25 bg-info/[0.08]",
};
