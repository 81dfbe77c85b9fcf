import {
  createContext,
  forwardRef,
  type InputHTMLAttributes,
  type ReactNode,
  type TextareaHTMLAttributes,
  useContext,
  useId,
} from "react";
import { Search } from "lucide-react";
import { cn } from "./cn";

/** The look that text inputs and the drop-down's trigger share. */
export const FIELD_STYLE =
  "w-full min-w-0 rounded-lg border border-input bg-field px-3 text-sm transition placeholder:text-muted-foreground/70 focus-visible:border-ring focus-visible:outline-none focus-visible:ring focus-visible:ring-ring/25 disabled:cursor-not-allowed disabled:opacity-50 aria-[invalid=true]:border-destructive aria-[invalid=true]:ring-destructive/20";

export const FIELD_SIZES = { sm: "h-8 text-xs", md: "h-9", form: "h-11 text-[0.9375rem]" };
export type FieldSize = keyof typeof FIELD_SIZES;

const FieldContext = createContext<{
  id?: string;
  "aria-describedby"?: string;
  "aria-invalid"?: boolean;
}>({});

/** The attributes that tie a control to the `Field` around it. */
export const useFieldAttributes = () => useContext(FieldContext);

interface FieldProps {
  label: string;
  hint?: ReactNode;
  /** Takes the hint's place and marks the control invalid. */
  error?: string | null;
  /** At the end of the hint's line, with an error too: how much has been typed, say. */
  count?: ReactNode;
  className?: string;
  children: ReactNode;
}

/** A label and a helper line for the one input, text area or drop-down inside. */
export function Field({ label, hint, error, count, className, children }: FieldProps) {
  const id = useId();
  const note = error || hint;
  const noteId = note ? `${id}note` : undefined;
  return (
    <div className={cn("flex flex-col gap-1.5", className)}>
      <label htmlFor={id} className="font-medium">
        {label}
      </label>
      <FieldContext.Provider value={{ id, "aria-describedby": noteId, "aria-invalid": !!error }}>
        {children}
      </FieldContext.Provider>
      {(note || count) && (
        <div className="flex justify-between gap-3 text-xs">
          <p
            id={noteId}
            role={error ? "alert" : undefined}
            className={error ? "text-destructive" : "text-muted-foreground"}
          >
            {note}
          </p>
          {count && <span className="shrink-0 tabular-nums text-muted-foreground">{count}</span>}
        </div>
      )}
    </div>
  );
}

interface InputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "size"> {
  size?: FieldSize;
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { size = "md", className, ...rest },
  ref,
) {
  return (
    <input
      ref={ref}
      autoComplete="off"
      spellCheck={false}
      className={cn(FIELD_STYLE, FIELD_SIZES[size], className)}
      {...useFieldAttributes()}
      {...rest}
    />
  );
});

export const TextArea = forwardRef<
  HTMLTextAreaElement,
  TextareaHTMLAttributes<HTMLTextAreaElement>
>(function TextArea({ className, ...rest }, ref) {
  return (
    <textarea
      ref={ref}
      spellCheck={false}
      className={cn(FIELD_STYLE, "min-h-20 resize-none py-2", className)}
      {...useFieldAttributes()}
      {...rest}
    />
  );
});

interface SearchInputProps {
  value: string;
  /** Also the field's label. */
  placeholder: string;
  onChange(value: string): void;
  className?: string;
}

/** A small search field with its magnifier, that grows to fill a bar. */
export function SearchInput({ value, placeholder, onChange, className }: SearchInputProps) {
  return (
    <div className={cn("relative min-w-48 flex-1", className)}>
      <Search className="pointer-events-none absolute left-2.5 top-1/2 size-3.5 -translate-y-1/2 text-muted-foreground" />
      <Input
        size="sm"
        className="pl-8"
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(event) => onChange(event.target.value)}
      />
    </div>
  );
}
