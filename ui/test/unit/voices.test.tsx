import { act, fireEvent, render, screen, within } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import { t, translator } from '../../src/i18n';
import { embeddedCatalog } from '../../src/stores/catalog';
import { VoiceSection } from '../../src/screens/settings/VoiceSection';
import { languageMatches, voiceEntry, voiceLines, voicesForLanguage, type Voice } from '../../src/screens/settings/voices';
import type { Snapshot } from '../../src/stores/types';
import type { FakeBridge } from '../fakeBridge';
import { flush, freshFake } from '../helpers';
import { settingsSnap } from '../settingsFixture';

const voice = (name: string, languageCode: string | null, more: Partial<Voice> = {}): Voice => ({ name, languageCode, ...more });

describe('languageMatches', () => {
  it.each([
    ['fr-FR', 'fr', true],
    ['fr-CA', 'fr', true],
    ['fr', 'fr-CA', false],
    ['pt-BR', 'pt-BR', true],
    ['pt-PT', 'pt-BR', false],
    ['pt-PT', 'pt', true],
    ['en-GB', 'en', true],
    ['en-US', 'en', true],
    ['cmn-CN', 'zh-Hant', false],
    ['zh-TW', 'zh-Hant', true],
    ['cmn-Hant-TW', 'zh-Hant', true],
    ['zh-CN', 'zh-Hans', true],
    ['nb-NO', 'no', true],
    ['no', 'nb', true],
    ['de-DE', 'fr', false],
    ['not a tag', 'fr', false],
    ['x!', 'x!', true],
  ])('voice %s, target %s → %s', (code, target, result) => expect(languageMatches(code, target, embeddedCatalog)).toBe(result));
});

describe('voicesForLanguage', () => {
  const list = [voice('A', 'fr-FR'), voice('B', 'de-DE'), voice('C', null), voice('D', 'fr-CA')];
  it.each([
    ['fr', 'B', ['A', 'B', 'C', 'D'], false],
    ['fr', null, ['A', 'C', 'D'], false],
    ['ja', null, ['C'], false],
    [null, null, ['A', 'B', 'C', 'D'], false],
  ])('target %s, chosen %s', (target, chosen, names, other) => {
    const kept = voicesForLanguage(list, target, chosen, embeddedCatalog);
    expect([kept.voices.map((v) => v.name), kept.other]).toEqual([names, other]);
  });
  it('keeps all voices, with the note, when none speaks the target', () => {
    const kept = voicesForLanguage([voice('A', 'fr-FR'), voice('B', 'de-DE')], 'ja', 'B', embeddedCatalog);
    expect([kept.voices.map((v) => v.name), kept.other]).toEqual([['A', 'B'], true]);
  });
});

describe('voiceLines', () => {
  const entries = [
    voiceEntry(voice('Aoede', 'fr-FR', { gender: 'Female', description: 'Légère et vive' }), 'en'),
    voiceEntry(voice('Kore', 'fr-FR', { gender: 'female' }), 'en'),
    voiceEntry(voice('Puck', 'fr-CA', { gender: 'male', accent: 'Québécois' }), 'en'),
  ];
  const all = { gender: null, accent: null, query: '' };
  const names = (l: { voice: Voice }[]) => l.map((e) => e.voice.name);
  it('folds accents both ways and drops the favourites while searching', () => {
    expect(names(voiceLines(entries, { ...all, query: 'legere' }, null, ['Aoede']).all)).toEqual(['Aoede']);
    expect(names(voiceLines(entries, { ...all, query: 'QUÉBECOIS' }, null, []).all)).toEqual(['Puck']);
    expect(names(voiceLines(entries, { ...all, query: 'fren kor' }, null, ['Kore']).favorites)).toEqual([]);
  });
  it('puts the chosen voice first without a search, and filters by gender and accent', () => {
    const lines = voiceLines(entries, all, 'Puck', ['Kore', 'gone']);
    expect([names(lines.all), names(lines.favorites)]).toEqual([['Puck', 'Aoede', 'Kore'], ['Kore']]);
    expect(names(voiceLines(entries, { ...all, gender: 'female', accent: 'fr-FR' }, null, []).all)).toEqual(['Aoede', 'Kore']);
  });
});

const snap = (settings: Record<string, unknown> = {}, over: Record<string, unknown> = {}) =>
  settingsSnap({ languages: { mine: 'en', theirs: 'fr' }, voiceOutbound: { kind: 'prebuilt', name: 'Kore' }, favoriteVoices: [], ...settings }, over);

let fake: FakeBridge;
beforeEach(() => {
  fake = freshFake();
  translator.setLanguage('en');
});
const settle = () => act(flush);
const section = (s: Snapshot) => <VoiceSection snapshot={s} onKey={() => {}} onTryVoice={() => {}} />;
async function mount(s: Snapshot) {
  const view = render(section(s));
  await settle();
  return view;
}
const many = (n: number) => Array.from({ length: n }, (_, i) => voice(`V${String(i).padStart(3, '0')}`, 'fr-FR'));
const openPanel = () => fireEvent.click(screen.getByRole('button', { name: /Chosen voice/ }));

describe('voice section', () => {
  it('lists 50 lines of more voices, with the favourites group and the refine note', async () => {
    fake.answer('voice_list', [voice('Kore', 'fr-FR'), ...many(70)]);
    await mount(snap({ favoriteVoices: ['V010', 'V060'] }));
    openPanel();
    const groups = screen.getAllByRole('rowgroup');
    expect(groups.map((g) => g.querySelectorAll('[data-row]').length)).toEqual([2, 50]);
    expect(screen.getByRole('status').textContent).toBe('50 of 71 voices: refine the search.');
    expect(groups[1].querySelector('.voix-choix')!.textContent).toContain('Kore');
  });

  it('drops a list answer overtaken by a reload for another key', async () => {
    fake.defer('voice_list');
    const view = await mount(snap());
    view.rerender(section(snap({}, { apiKeys: { free: true, paid: true, active: 'paid' } })));
    await settle();
    fake.resolveLast('voice_list', [voice('Kore', 'fr-FR'), voice('Paid', 'fr-FR')]);
    fake.resolveNext('voice_list', [voice('Old', 'fr-FR')]);
    await settle();
    openPanel();
    expect(screen.getAllByRole('row').map((r) => r.textContent)).toEqual([expect.stringContaining('Kore'), expect.stringContaining('Paid')]);
  });

  it('loads nothing without a key and offers to add one', async () => {
    await mount(snap({}, { apiKeyPresent: false }));
    expect(fake.callsOf('voice_list')).toEqual([]);
    expect(screen.getByRole('button', { name: /Chosen voice/ }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByText(/Add a key to hear the voices/)).toBeTruthy();
  });

  it("marks B preparing at once when A plays, and ignores A's late end", async () => {
    fake.answer('voice_list', [voice('Kore', 'fr-FR'), voice('Puck', 'fr-FR')]);
    fake.defer('play_voice_preview');
    await mount(snap());
    openPanel();
    fireEvent.click(within(screen.getByRole('grid')).getByRole('button', { name: 'Play Kore' }));
    const [first] = fake.callsOf('play_voice_preview') as { onStart: { id: number } }[];
    act(() => fake.send(first.onStart.id, null));
    expect(screen.getAllByRole('button', { name: 'Stop Kore' })).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Play Puck' }));
    expect(screen.getByRole('button', { name: 'Cancel Puck' }).getAttribute('aria-busy')).toBe('true');
    fake.resolveNext('play_voice_preview');
    await settle();
    expect(screen.getByRole('button', { name: 'Cancel Puck' })).toBeTruthy();
    expect(fake.callsOf('stop_voice_preview')).toEqual([]);
    const requests = (fake.callsOf('play_voice_preview') as { request: { number: number } }[]).map((c) => c.request.number);
    expect(requests[1]).toBeGreaterThan(requests[0]);
  });

  it('keeps no channel of a sample once its call has ended, played or failed', async () => {
    fake.answer('voice_list', [voice('Kore', 'fr-FR'), voice('Puck', 'fr-FR')]);
    fake.defer('play_voice_preview');
    await mount(snap());
    openPanel();
    fireEvent.click(within(screen.getByRole('grid')).getByRole('button', { name: 'Play Kore' }));
    expect(fake.channelCount()).toBe(1);
    fake.resolveNext('play_voice_preview');
    await settle();
    expect(fake.channelCount()).toBe(0);
    fake.fail('play_voice_preview', 'preview_failed');
    fireEvent.click(within(screen.getByRole('grid')).getByRole('button', { name: 'Play Puck' }));
    await settle();
    expect(fake.channelCount()).toBe(0);
  });

  it('stops a stray sample when choosing a voice fails', async () => {
    fake.answer('voice_list', [voice('Kore', 'fr-FR'), voice('Puck', 'fr-FR')]);
    fake.never('play_voice_preview');
    fake.fail('set_voice', 'configuration_rejected');
    await mount(snap());
    openPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Play Puck' }));
    fireEvent.click(screen.getByRole('grid').querySelectorAll('.voix-choix')[1]);
    await settle();
    expect(fake.callsOf('set_voice')).toEqual([{ request: expect.anything(), voice: { kind: 'prebuilt', name: 'Puck' } }]);
    expect(fake.callsOf('stop_voice_preview')).toHaveLength(1);
    expect(screen.getByRole('alert').textContent).toBe(t('errors.configuration_rejected'));
  });

  it('moves through the grid by keys with one cell in the tab order; Up from the first row goes to the search', async () => {
    fake.answer('voice_list', [voice('Kore', 'fr-FR'), voice('Puck', 'fr-FR'), voice('Zephyr', 'fr-FR')]);
    await mount(snap());
    openPanel();
    const search = screen.getByRole('searchbox');
    const grid = screen.getByRole('grid');
    expect([...grid.querySelectorAll('[tabindex="0"]')].map((b) => b.textContent)).toEqual([expect.stringContaining('Kore')]);
    fireEvent.keyDown(search, { key: 'ArrowDown' });
    grid.querySelector<HTMLElement>('.voix-choix')!.focus();
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Puck, favorite');
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Zephyr, favorite');
    expect([...grid.querySelectorAll('[tabindex="0"]')].map((b) => b.getAttribute('aria-label'))).toEqual(['Zephyr, favorite']);
    fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(search);
  });

  it('sends nothing for picking the list kind alone, and the own voice at once', async () => {
    fake.answer('voice_list', []);
    const view = await mount(snap({ voiceOutbound: { kind: 'reproduced' } }));
    fireEvent.click(screen.getByRole('radio', { name: /from the list/ }));
    expect(screen.getByRole('button', { name: /Chosen voice/ })).toBeTruthy();
    view.rerender(section(snap({ voiceOutbound: { kind: 'prebuilt', name: 'Kore' } })));
    fireEvent.click(screen.getByRole('radio', { name: /close to yours/ }));
    await settle();
    expect(fake.callsOf('set_voice')).toEqual([{ request: expect.anything(), voice: { kind: 'reproduced' } }]);
  });
});
