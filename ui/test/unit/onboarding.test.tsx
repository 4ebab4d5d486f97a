import { act, fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import { translator } from '../../src/i18n';
import { OnboardingFlow } from '../../src/screens/onboarding/OnboardingFlow';
import { showsOnboarding, startingPair, startStep } from '../../src/screens/onboarding/start';
import type { Entry } from '../../src/shell/onboardingEntry';
import { MainView } from '../../src/shell/MainView';
import { embeddedCatalog } from '../../src/stores/catalog';
import { engineStore } from '../../src/stores/engine';
import { pageStore } from '../../src/stores/page';
import type { FakeBridge } from '../fakeBridge';
import { flush, freshFake } from '../helpers';
import { settingsSnap } from '../settingsFixture';

const pair = { mine: 'en', theirs: 'fr' };
const snap = (settings: Record<string, unknown> = {}, over: Record<string, unknown> = {}) =>
  settingsSnap({ onboardingDone: false, languages: pair, consentAccepted: true, ...settings }, over);

let fake: FakeBridge;
beforeEach(() => {
  fake = freshFake();
  engineStore.setState({ snapshot: null, lastError: null, appMissingDismissed: false, untranslatedDismissed: false });
  pageStore.setState({ page: null });
  translator.setLanguage('en');
});
const settle = () => act(flush);
const heading = () => screen.getByRole('heading', { level: 1 }).textContent;

describe('startStep', () => {
  it.each([
    ['replayed', true, true, true, 0],
    ['unfinished', true, true, true, 4],
    ['postponed', true, true, true, 4],
    ['postponed', true, false, true, 2],
    ['postponed', false, true, true, 2],
    ['postponed', false, false, false, 1],
    ['postponed', true, true, false, 1],
    ['unfinished', false, true, true, 0],
    ['unfinished', true, true, false, 0],
  ] as const)('%s, key %s, consent %s, languages %s → %d', (entry, key, consent, languages, step) => {
    const s = snap({ consentAccepted: consent, languages: languages ? pair : null }, { apiKeyPresent: key });
    expect(startStep(entry as Entry, s)).toBe(step);
  });

  it.each([
    [snap(), 'unfinished', true],
    [snap({}, { apiKeyPresent: false }), 'postponed', false],
    [snap({}, { apiKeyPresent: true }), 'postponed', true],
    [snap(), null, false],
    [snap({ onboardingDone: true }), 'unfinished', false],
  ] as const)('showsOnboarding %#', (s, entry, shown) => expect(showsOnboarding(s, entry as Entry | null)).toBe(shown));
});

describe('startingPair', () => {
  it.each([
    [{ languages: { mine: 'nb', theirs: 'fr' } }, ['de-DE'], { mine: 'no', theirs: 'fr', suggested: false }],
    [{ languages: null, recentLanguages: ['de', 'es'] }, ['xx', 'de-AT'], { mine: 'de', theirs: 'es', suggested: true }],
    [{ languages: null, recentLanguages: ['zz'] }, [], { mine: null, theirs: null, suggested: false }],
  ])('%j with system %j', (settings, system, expected) => expect(startingPair(snap(settings), embeddedCatalog, system)).toEqual(expected));
});

describe('onboarding flow', () => {
  const flow = (s = snap(), start: 0 | 1 | 2 | 3 | 4 = 1, postpone = () => {}) => render(<OnboardingFlow snapshot={s} start={start} postpone={postpone} />);

  it('postpones through MainView, then comes back once a key is stored, at the step the set-up asks', async () => {
    fake.answer('onboarding_entry', 'unfinished');
    engineStore.setState({ snapshot: snap({ languages: null }, { apiKeyPresent: false }) });
    render(<MainView />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Get started' }));
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    await settle();
    expect(fake.callsOf('postpone_onboarding')).toHaveLength(1);
    expect(fake.callsOf('set_languages')).toEqual([]);
    expect(screen.queryByRole('heading', { name: 'Your languages' })).toBeNull();
    fake.answer('onboarding_entry', 'postponed');
    act(() => engineStore.setState({ snapshot: snap({ languages: null }, { apiKeyPresent: true }) }));
    await settle();
    expect(heading()).toBe('Your languages');
    expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1 }));
  });

  it('treats a failed entry answer as unfinished', async () => {
    fake.fail('onboarding_entry', 'internal');
    engineStore.setState({ snapshot: snap({ languages: null }) });
    render(<MainView />);
    await settle();
    expect(heading()).toBe('Welcome to Quorel');
  });

  it('saves the pair only when it changed, before moving on', async () => {
    flow();
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await settle();
    expect(fake.callsOf('set_languages')).toEqual([]);
    expect(heading()).toBe('Quorel is connected');
  });

  it('keeps the step when saving the pair fails and shows the error', async () => {
    fake.fail('set_languages', 'engine_stopped');
    flow(snap({ languages: null, recentLanguages: ['fr'] }));
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await settle();
    expect(fake.callsOf('set_languages')).toEqual([{ languages: { mine: 'en', theirs: 'fr' } }]);
    expect(heading()).toBe('Your languages');
    expect(screen.getByRole('alert')).toBeTruthy();
  });

  it('never withdraws consent: unticking only disables Next', async () => {
    flow(snap(), 2);
    const box = screen.getByRole('checkbox', { name: 'I understand and accept' });
    fireEvent.click(box);
    expect(screen.getByRole('button', { name: 'Next' }).hasAttribute('disabled')).toBe(true);
    fireEvent.click(box);
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await settle();
    expect(fake.callsOf('set_consent_accepted')).toEqual([]);
    expect(heading()).toBe('Hear yourself translated');
  });

  it('keeps the accepted key on screen until Done, then shows the consent and focuses the heading', async () => {
    const view = flow(snap({ consentAccepted: false }, { apiKeyPresent: false }), 2);
    const field = document.querySelector<HTMLInputElement>('#api-key-field')!;
    field.value = 'k';
    fireEvent.input(field);
    fireEvent.click(screen.getByRole('button', { name: 'Check and save' }));
    await settle();
    view.rerender(<OnboardingFlow snapshot={snap({ consentAccepted: false }, { apiKeyPresent: true })} start={2} postpone={() => {}} />);
    expect(screen.getByRole('button', { name: 'Done' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    await settle();
    expect(heading()).toBe('Quorel is connected');
    expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1 }));
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await settle();
    expect(fake.callsOf('set_consent_accepted')).toEqual([{ accepted: true }]);
  });

  it('ends a trial started in step 3 when the step is left, and when the settings open', async () => {
    flow(snap(), 3);
    fireEvent.click(screen.getByRole('button', { name: 'Start the trial' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Skip' }));
    await settle();
    expect(fake.callsOf('set_mode')).toEqual([{ mode: 'tryVoice' }, { mode: 'call' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    fireEvent.click(screen.getByRole('button', { name: 'Start the trial' }));
    act(() => pageStore.setState({ page: 'menu' }));
    await settle();
    expect(fake.callsOf('set_mode')).toEqual([{ mode: 'tryVoice' }, { mode: 'call' }, { mode: 'tryVoice' }, { mode: 'call' }]);
  });

  it('finishes at step 4 whether or not the cable is there', async () => {
    flow(snap({}, { devices: { virtualMic: { status: 'missing' } } }), 4);
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    await settle();
    expect(fake.callsOf('set_onboarding_done')).toEqual([{ done: true }]);
  });
});
