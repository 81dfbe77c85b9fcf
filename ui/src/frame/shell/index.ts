// What features need in order to appear in the shell.
export { requestAppInstall } from "./environmentGate";
export type { EnvironmentCheckProps, FeatureTable } from "./featureTable";
export { NavItem } from "./NavItem";
export { SettingsMenuItem } from "./Sidebar";
export { StatusBarDivider, StatusBarItem } from "./StatusBar";
