// The page side of the shell's page protocol: everything native goes through window.__quorel.

export type Unlisten = () => void;

/** An object the page registers with the shell; the native side sends ordered messages on it. */
export interface NativeChannel {
  readonly id: number;
  /** Forgets the channel once its call has ended (a bridge without it keeps nothing). */
  close?(): void;
}

export interface QuorelBridge {
  /** The system the desktop runs on, as its binding says ("linux"); absent on Windows. */
  readonly platform?: string;
  /** Rejects with the command's error value (a snake_case code, or the shell's own text). */
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  channel(onMessage: (message: unknown) => void): NativeChannel;
  window: {
    minimize(): Promise<void>;
    close(): Promise<void>;
    startDragging(): Promise<void>;
  };
}

declare global {
  interface Window {
    __quorel?: QuorelBridge;
  }
}

const missing = 'bridge_missing';

function bridge(): QuorelBridge | undefined {
  return window.__quorel;
}

export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(missing);
  try {
    return b.invoke(name, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) return Promise.reject(missing);
  try {
    return b.listen(event, handler as (payload: unknown) => void);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function channel<T = unknown>(onMessage: (message: T) => void): NativeChannel {
  const b = bridge();
  if (!b) throw new Error(missing);
  return b.channel(onMessage as (message: unknown) => void);
}

function windowCall(op: 'minimize' | 'close' | 'startDragging'): Promise<void> {
  const b = bridge();
  if (!b) return Promise.reject(missing);
  try {
    return b.window[op]();
  } catch (e) {
    return Promise.reject(e);
  }
}

export const minimizeWindow = () => windowCall('minimize');
export const closeWindow = () => windowCall('close');
export const startDragging = () => windowCall('startDragging');

export type HostPlatform = 'linux' | 'windows';

/** The desktop's system, read once the bridge is there; a bridge that names none is Windows. */
export function hostPlatform(): HostPlatform {
  return bridge()?.platform === 'linux' ? 'linux' : 'windows';
}
