import type { ComponentType, ReactNode } from "react";
import type { ViewId } from "@/frame/navigation";
import type { WindowRole } from "@/frame/windowRole";

export interface EnvironmentCheckProps {
  /** The shell asked to install the ChatGPT desktop app. */
  installApp: boolean;
  onReady(): void;
  /** Back to where the user came from. Given once the check has been passed. */
  onSkip?: () => void;
  /** Given as long as the check has never been passed. */
  onSkipToLogin?: () => void;
}

/** The places where features appear. The frame knows them only through this table. */
export interface FeatureTable {
  /** Called once in the main window, before the first render. */
  startUp?: readonly (() => void)[];

  /** Mounted for the main window's life, whatever it shows. */
  background?: ReactNode;
  /** Mounted while the shell shows: watchers, and dialogs that open by themselves. */
  whileSignedIn?: ReactNode;

  environmentCheck?: ComponentType<EnvironmentCheckProps>;
  signIn: ReactNode;
  /** A view that is absent has no entry anywhere. Use `lazy` for a large one. */
  views: Partial<Record<ViewId, ComponentType>>;

  sidebar?: {
    /** `NavItem`s, under the fixed ones and a divider. */
    navigation?: ReactNode;
    /** Cards above the account row. */
    cards?: ReactNode;
    /** `MenuItem`s of the account menu, `SettingsMenuItem` among them. */
    accountMenu?: ReactNode;
    /** `IconButton`s beside the account. */
    accountButtons?: ReactNode;
  };

  header?: { start?: ReactNode; end?: ReactNode; notices?: ReactNode };

  /** `StatusBarItem`s. Those at the end show only while somebody is signed in. */
  statusBar?: { start?: ReactNode; end?: ReactNode; onVersionClick?: () => void };

  /** The pages of the other windows. They get none of the main window's providers. */
  windows?: Partial<Record<Exclude<WindowRole, "main">, ReactNode>>;
}
