import type { Config } from "tailwindcss";

/** A colour role of `src/frame/theme/theme.css`. */
const role = (name: string) => `hsl(var(--${name}) / <alpha-value>)`;
const roleWithText = (name: string) => ({
  DEFAULT: role(name),
  foreground: role(`${name}-foreground`),
});

const SANS = [
  "Inter",
  "Segoe UI",
  "PingFang SC",
  "Hiragino Sans GB",
  "Microsoft YaHei",
  "Noto Sans CJK SC",
  "system-ui",
  "sans-serif",
];

export default {
  content: { relative: true, files: ["index.html", "src/**/*.{ts,tsx}"] },
  darkMode: "class",
  theme: {
    // Roles replace Tailwind's palette, so that every colour follows the scheme and the tint.
    colors: {
      transparent: "transparent",
      current: "currentColor",
      white: "#fff",
      black: "#000",
      background: role("background"),
      foreground: role("foreground"),
      card: roleWithText("card"),
      popover: roleWithText("card"),
      primary: roleWithText("primary"),
      secondary: roleWithText("secondary"),
      muted: roleWithText("muted"),
      accent: roleWithText("accent"),
      brand: role("brand"),
      destructive: roleWithText("destructive"),
      success: role("success"),
      warning: role("warning"),
      alert: role("alert"),
      info: role("info"),
      border: role("border"),
      input: role("input"),
      ring: role("ring"),
      field: role("field"),
      sidebar: role("sidebar"),
    },
    fontFamily: {
      sans: SANS,
      brand: ["Quicksand", "ui-rounded", "Arial Rounded MT Bold", ...SANS],
      mono: ["ui-monospace", "Cascadia Mono", "Consolas", "DejaVu Sans Mono", "monospace"],
    },
    extend: {
      borderColor: { DEFAULT: role("border") },
      borderRadius: {
        sm: "calc(var(--radius) - 4px)",
        md: "calc(var(--radius) - 2px)",
        lg: "var(--radius)",
        xl: "calc(var(--radius) + 4px)",
      },
      boxShadow: { surface: "var(--shadow-surface)", floating: "var(--shadow-floating)" },
      fontSize: { "2xs": ["0.6875rem", "1rem"], xs: ["0.75rem", "1.125rem"] },
      keyframes: {
        fade: { from: { opacity: "0" } },
        rise: { from: { opacity: "0", transform: "translateY(8px)" } },
        slide: { from: { left: "-42%" }, to: { left: "100%" } },
      },
      animation: {
        fade: "fade 120ms ease-out",
        rise: "rise 220ms ease-out",
        slide: "slide 1.1s ease-in-out infinite",
      },
    },
  },
} satisfies Config;
