// The parts of the native records that the page stores read; the rest passes through untouched.

export interface DirectionView {
  state?: { name: string; blockCause?: string | null } | null;
  lastError?: string | null;
  appMissing?: boolean;
  untranslated?: boolean;
  [key: string]: unknown;
}

export interface SettingsView {
  theme?: string;
  uiLanguage?: string | null;
  onboardingDone?: boolean;
  microphone?: unknown;
  headphones?: unknown;
  speakOutput?: unknown;
  [key: string]: unknown;
}

export interface RecordingView {
  state?: string;
  saving?: boolean;
  [key: string]: unknown;
}

export interface Snapshot {
  translationEnabled: boolean;
  translationElapsedMs: number;
  mode: string;
  settings: SettingsView;
  outbound?: DirectionView;
  inbound?: DirectionView;
  recording?: RecordingView;
  assembly?: { voice?: unknown; [key: string]: unknown };
  [key: string]: unknown;
}

export interface LanguageCatalog {
  retrieved: string;
  languages: string[];
  aliases: Record<string, string>;
  regions: Record<string, string>;
}

export type UpdateStage = 'none' | 'available' | 'downloading' | 'installing';

export interface UpdateStatus {
  supported: boolean;
  stage: UpdateStage;
  version?: string | null;
  progress?: number | null;
  postponed?: boolean;
  error?: string | null;
  [key: string]: unknown;
}
