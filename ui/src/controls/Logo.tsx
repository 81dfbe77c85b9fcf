import { product } from "@/frame/bridge";
import { cn } from "./cn";

export function Logo({ className }: { className?: string }) {
  return <img src="/logo.svg" alt="" draggable={false} className={cn("size-8", className)} />;
}

/** The product's name in the brand's face. */
export function WordMark({ className }: { className?: string }) {
  return (
    <span className={cn("font-brand text-xl font-bold tracking-tight", className)}>
      {product.name}
    </span>
  );
}
