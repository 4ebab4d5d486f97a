import type { Snapshot } from '../stores/types';

export interface OutputDevice {
  id: string;
  name: string;
}
export type OutputCheck =
  | { kind: 'file' | 'missing' | 'none' | 'defaultIsCable' }
  | { kind: 'windowsDefault' | 'device' | 'cable'; device: OutputDevice }
  | { kind: 'instead'; of: 'cable' | 'device'; device: OutputDevice };

interface RenderEntry {
  id: string;
  name: string;
  isDefault?: boolean;
  kind?: string;
}

const record = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {});
const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

function renderList(devices: Record<string, unknown>): RenderEntry[] {
  const list = Array.isArray(devices.render) ? devices.render : [];
  return list.filter((e): e is RenderEntry => typeof e === 'object' && e !== null && typeof (e as RenderEntry).id === 'string');
}

function asDevice(v: unknown): OutputDevice | null {
  const r = record(v);
  const id = text(r.id);
  return id ? { id, name: typeof r.name === 'string' ? r.name : id } : null;
}

/** Where translated speech will be heard in the given mode. */
export function describeOutput(snapshot: Snapshot, mode: 'listen' | 'speak'): OutputCheck {
  const settings = record(snapshot.settings);
  const speakOutput = record(settings.speakOutput);
  if (mode === 'speak' && speakOutput.kind === 'file') return { kind: 'file' };

  const chosen = mode === 'listen' ? text(settings.headphones) : speakOutput.kind === 'device' ? text(speakOutput.deviceId) : null;
  const devices = record(snapshot.devices);
  const mic = record(devices.virtualMic);
  const cable = mic.status === 'ready' ? text(mic.renderDevice) : null;
  const render = renderList(devices);

  // The engine opens the listen output only while translating an application's sound; before that
  // the mode's output is the one it will open.
  const listensToApp = snapshot.translationEnabled === true && text(record(record(snapshot.assembly).listen).app) !== null;
  let device: OutputDevice | null;
  if (snapshot.mode === mode && (mode === 'speak' || listensToApp)) {
    device = asDevice(record(devices.inUse)[mode === 'listen' ? 'listenOutput' : 'voiceOutput']);
  } else {
    const keepCable = mode === 'speak' && chosen !== null && chosen === cable;
    const candidates = render.filter((e) => e.id !== cable || keepCable);
    const found = candidates.find((e) => e.id === chosen) ?? candidates.find((e) => e.isDefault === true && e.kind !== 'virtual');
    device = found ? { id: found.id, name: found.name } : null;
  }

  if (!device) {
    if (chosen !== null && !render.some((e) => e.id === chosen)) return { kind: 'missing' };
    if (render.some((e) => e.isDefault === true && e.kind === 'virtual')) return { kind: 'defaultIsCable' };
    return { kind: 'none' };
  }
  if (chosen !== null && chosen !== device.id) return { kind: 'instead', of: chosen === cable ? 'cable' : 'device', device };
  if (device.id === cable) return { kind: 'cable', device };
  return chosen === null ? { kind: 'windowsDefault', device } : { kind: 'device', device };
}
