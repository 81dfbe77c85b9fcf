import { createContext, type ReactNode, useContext, useEffect, useMemo } from "react";
import { useStore } from "zustand";
import { type AuthState, authState, login, logout, restoreSession } from "./auth";

export interface Auth extends Omit<AuthState, "restored"> {
  login: typeof login;
  logout: typeof logout;
}

const AuthContext = createContext<Auth | null>(null);

/** Renders nothing until it is known whether somebody is signed in. */
export function AuthProvider({ children }: { children: ReactNode }) {
  const { restored, session, sessionExpired } = useStore(authState);
  useEffect(() => void restoreSession(), []);
  const auth = useMemo(
    () => ({ session, sessionExpired, login, logout }),
    [session, sessionExpired],
  );
  return restored ? <AuthContext.Provider value={auth}>{children}</AuthContext.Provider> : null;
}

export function useAuth(): Auth {
  const auth = useContext(AuthContext);
  if (!auth) throw new Error("useAuth 必须在 AuthProvider 内使用");
  return auth;
}
