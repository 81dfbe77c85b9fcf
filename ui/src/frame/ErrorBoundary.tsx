import { TriangleAlert } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button, EmptyState } from "@/controls";
import { reportClientError } from "@/frame/service";
import { translate } from "@/frame/texts";

const MAX_DETAIL_LENGTH = 4_000;

/** Reports an error in rendering, and replaces the window's content with a way to start again. */
export class ErrorBoundary extends Component<{ children: ReactNode }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidCatch(thrown: unknown, { componentStack }: ErrorInfo): void {
    const error = thrown instanceof Error ? thrown : null;
    const detail = `${error?.stack ?? ""}\n\nComponent stack:${componentStack ?? ""}`;
    reportClientError({
      kind: "render",
      message: error?.message || "render error",
      detail: detail.slice(0, MAX_DETAIL_LENGTH),
      path: location.pathname,
    });
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="alert" className="grid h-full place-items-center">
        <EmptyState
          icon={TriangleAlert}
          title={translate("error.boundary.title")}
          description={translate("error.boundary.desc")}
          action={
            <Button onClick={() => location.reload()}>{translate("error.boundary.reload")}</Button>
          }
        />
      </div>
    );
  }
}
