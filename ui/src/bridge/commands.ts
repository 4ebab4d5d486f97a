// One wrapper per native command the pages call: snake_case name, one camelCase argument object.
import type { Snapshot, UpdateStatus } from '../stores/types';
import { invoke, type NativeChannel } from './native';

const run = (name: string, args?: Record<string, unknown>) => invoke<unknown>(name, args).then(() => undefined);
const read = <T>(name: string, args?: Record<string, unknown>) => invoke<T>(name, args);

export type Mode = 'call' | 'listen' | 'speak' | 'tryVoice';
export type CallScope = 'both' | 'mine' | 'other';
export type KeySlot = 'free' | 'paid';
export interface LanguagePair {
  mine: string | null;
  theirs: string | null;
}
export interface BubbleRoom {
  above: number;
  below: number;
}

/** The ordering token of voice requests: fixed per page, numbered from 1. */
export interface VoiceRequest {
  page: number;
  number: number;
}
const voicePage = Date.now();
let voiceNumber = 0;
export function nextVoiceRequest(): VoiceRequest {
  voiceNumber += 1;
  return { page: voicePage, number: voiceNumber };
}

export const getSnapshot = () => read<Snapshot>('get_snapshot');
export const setTranslationEnabled = (enabled: boolean) => run('set_translation_enabled', { enabled });
export const takeStartRefusal = () => read<unknown>('take_start_refusal');
export const setCallScope = (scope: CallScope) => run('set_call_scope', { scope });
export const setMode = (mode: Mode) => run('set_mode', { mode });
export const finishTryVoice = () => run('finish_try_voice');
export const leaveTryVoice = () => run('leave_try_voice');
export const setLevelsSubscribed = (subscribed: boolean) => run('set_levels_subscribed', { subscribed });
export const takeSettingsSection = () => read<unknown>('take_settings_section');
export const showBubbleWindow = () => run('show_bubble_window');
export const showMainWindow = () => run('show_main_window');
export const fitMain = (height: number) => run('fit_main', { height: Math.ceil(height) });
export const bubbleRoom = () => read<BubbleRoom>('bubble_room');
export const fitBubble = (width: number, height: number, lift: number) =>
  run('fit_bubble', { width: Math.ceil(width), height: Math.ceil(height), lift });
export const languageCatalog = () => read<unknown>('language_catalog');
export const setLanguages = (languages: LanguagePair) => run('set_languages', { languages });
export const setFavoriteLanguages = (codes: string[]) => run('set_favorite_languages', { codes });
export type VoiceChoice = { kind: 'reproduced' } | { kind: 'prebuilt'; name: string };
export const setVoice = (voice: VoiceChoice) => run('set_voice', { request: nextVoiceRequest(), voice });
export const voiceList = () => read<unknown>('voice_list');
export const playVoicePreview = (voice: string, onStart: NativeChannel) =>
  read<unknown>('play_voice_preview', { request: nextVoiceRequest(), voice, onStart });
export const stopVoicePreview = () => run('stop_voice_preview', { request: nextVoiceRequest() });
export const setFavoriteVoices = (names: string[]) => run('set_favorite_voices', { names });
export const setMonthlyCap = (capUsdMicros: number | null) => run('set_monthly_cap', { capUsdMicros });
export const setDailyCap = (capUsdMicros: number | null) => run('set_daily_cap', { capUsdMicros });
export const setStopAtCap = (enabled: boolean) => run('set_stop_at_cap', { enabled });
export const setNotifySpending = (enabled: boolean) => run('set_notify_spending', { enabled });
export const dismissUsageReset = () => run('dismiss_usage_reset');
export const setCheckUpdates = (enabled: boolean) => run('set_check_updates', { enabled });
export const updateStatus = () => read<UpdateStatus | unknown>('update_status');
export const installUpdate = () => run('install_update');
export const postponeUpdate = () => run('postpone_update');
export const setUiLanguage = (language: string | null) => run('set_ui_language', { language });
export const setTheme = (theme: string) => run('set_theme', { theme });
export const setCloseAction = (action: string) => run('set_close_action', { action });
export const setBubbleStyle = (style: string) => run('set_bubble_style', { style });
export const setStartMode = (mode: string) => run('set_start_mode', { mode });
export const setToggleShortcut = (shortcut: string | null) => run('set_toggle_shortcut', { shortcut });
export const toggleShortcutProblem = () => read<unknown>('toggle_shortcut_problem');
export const suspendToggleShortcut = (suspended: boolean) => run('suspend_toggle_shortcut', { suspended });
export const setOnboardingDone = (done: boolean) => run('set_onboarding_done', { done });
export const setConsentAccepted = (accepted: boolean) => run('set_consent_accepted', { accepted });
export const onboardingEntry = () => read<unknown>('onboarding_entry');
export const postponeOnboarding = () => run('postpone_onboarding');
export const selectMicrophone = (id: string | null) => run('select_microphone', { id });
export const selectHeadphones = (id: string | null) => run('select_headphones', { id });
export const selectCallApp = (id: string | null) => run('select_call_app', { id });
export const selectListenApp = (id: string | null) => run('select_listen_app', { id });
export const appIcon = (id: string) => read<string | null>('app_icon', { id });
export const setSpeakerMode = (enabled: boolean) => run('set_speaker_mode', { enabled });
export const setTranslationVolume = (percent: number) => run('set_translation_volume', { percent });
export const setOriginalVolume = (percent: number) => run('set_original_volume', { percent });
export type SpeakOutput = { kind: 'file' } | { kind: 'device'; deviceId: string | null };
export const setSpeakOutput = (output: SpeakOutput) => run('set_speak_output', { output });
export const setSpeakPlayback = (playback: string) => run('set_speak_playback', { playback });
export const setSpeakEchoGuard = (enabled: boolean) => run('set_speak_echo_guard', { enabled });
export const saveRecording = () => read<unknown>('save_recording');
export const discardRecording = () => run('discard_recording');
export const openRecordingFolder = () => run('open_recording_folder');
export const verifyAndStoreApiKey = (slot: KeySlot, key: string) => run('verify_and_store_api_key', { slot, key });
export const clearApiKey = (slot: KeySlot) => run('clear_api_key', { slot });
export const selectApiKey = (slot: KeySlot) => run('select_api_key', { slot });
export const openApiKeyPage = () => run('open_api_key_page');
export const cableSetupStatus = () => read<unknown>('cable_setup_status');
export const installCable = () => read<unknown>('install_cable');
export const openCablePage = () => run('open_cable_page');
