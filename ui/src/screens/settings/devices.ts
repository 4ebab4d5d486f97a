import type { DropdownOption } from '../../controls/DropdownList';

export interface DeviceEntry {
  id: string;
  name: string;
  isDefault?: boolean;
  kind?: string;
}

export interface DeviceChoice {
  options: DropdownOption<string>[];
  /** The device used in place of the chosen one, when another is in use. */
  usedInstead: string | null;
}

type Texts = (key: string, options?: { values?: Record<string, string> }) => string;

export function deviceList(v: unknown): DeviceEntry[] {
  if (!Array.isArray(v)) return [];
  return v.filter((e): e is DeviceEntry => typeof e === 'object' && e !== null && typeof e.id === 'string' && typeof e.name === 'string');
}

function inUseDevice(v: unknown): DeviceEntry | null {
  if (typeof v !== 'object' || v === null) return null;
  const d = v as Record<string, unknown>;
  return typeof d.id === 'string' ? { id: d.id, name: typeof d.name === 'string' ? d.name : d.id } : null;
}

/** The default entry and the real devices; the virtual cable is never offered. */
export function deviceOptions(devices: unknown, chosen: string | null, inUse: unknown, t: Texts): DeviceChoice {
  const real = deviceList(devices).filter((d) => d.kind !== 'virtual');
  const used = inUseDevice(inUse);
  const defaultName = chosen === null && used ? used.name : (real.find((d) => d.isDefault === true)?.name ?? null);
  const first = defaultName === null ? t('devices.windowsDefault') : t('devices.windowsDefaultNamed', { values: { name: defaultName } });
  return {
    options: [{ value: 'default', label: first }, ...real.map((d) => ({ value: d.id, label: d.name }))],
    usedInstead: chosen !== null && used && used.id !== chosen ? used.name : null,
  };
}
