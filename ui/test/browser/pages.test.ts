import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeBridge } from '../fakeBridge';
import { findChromium, Harness } from './harness';

const chromiumPath = findChromium();
if (!chromiumPath) console.warn('browser tests skipped: no chromium on PATH and QUOREL_CHROMIUM not set');

const snapshot = (settings: Record<string, unknown> = {}) => ({
  translationEnabled: false,
  translationElapsedMs: 0,
  mode: 'call',
  apiKeyPresent: true,
  settings: { theme: 'dark', uiLanguage: 'en', onboardingDone: true, ...settings },
  outbound: { lastError: null },
  inbound: { lastError: null, appMissing: false },
  recording: { state: 'empty', saving: false },
  assembly: { voice: 'Kore' },
});

type Fake = Pick<FakeBridge, 'calls'>;
const calls = (page: Page) => page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.calls);
const html = (page: Page) =>
  page.evaluate(() => ({ classes: document.documentElement.className, lang: document.documentElement.lang }));

describe.skipIf(!chromiumPath)('pages in Chromium under the production policy', () => {
  const h = new Harness();

  beforeAll(() => h.start(chromiumPath!));
  afterAll(() => h.stop());
  afterEach(async () => {
    expect(await h.closePages()).toEqual([]);
  });

  async function settled(page: Page) {
    await page.waitForSelector('.tb, .bulle');
    await h.collect(page);
  }

  it.each([
    ['', 'main'],
    ['?view=main', 'main'],
    ['?view=Bubble', 'main'],
    ['?view=bubble', 'bubble'],
  ])('index.html%s shows the %s view', async (query, view) => {
    const page = await h.open({ query, setup: { answers: { get_snapshot: snapshot() } } });
    if (view === 'main') await page.getByRole('button', { name: 'Settings' }).waitFor();
    else await page.getByRole('toolbar', { name: 'Quorel bubble' }).waitFor();
    await settled(page);
  });

  it('starts the bubble without a call outside its grant', async () => {
    const page = await h.open({ query: '?view=bubble', setup: { answers: { get_snapshot: snapshot() } } });
    await page.getByRole('toolbar').waitFor();
    await page.waitForFunction(() => (window as unknown as { __fake: FakeBridge }).__fake.calls.some((c) => c.name === 'get_snapshot'));
    await settled(page);
    const made = await calls(page);
    expect(made.filter((c) => c.refused)).toEqual([]);
    expect(made.map((c) => c.name)).toContain('plugin:event|listen');
  });

  it('follows an emulated scheme switch while the theme is system', async () => {
    const page = await h.open({ setup: { answers: { get_snapshot: snapshot({ theme: 'system' }) } } });
    await page.getByRole('button', { name: 'Settings' }).waitFor();
    expect((await html(page)).classes).not.toContain('light');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.classList.contains('light'));
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => !document.documentElement.classList.contains('light'));
    await settled(page);
  });

  it.each([
    ['fr-CA', 'en-US', 'fr', 'Réglages'],
    ['de', 'en-US', 'en', 'Settings'],
    ['de', 'fr-FR', 'fr', 'Réglages'],
    [null, 'fr-FR', 'fr', 'Réglages'],
  ])('uiLanguage %s on a %s browser shows %s', async (uiLanguage, locale, lang, settings) => {
    const page = await h.open({ locale, setup: { answers: { get_snapshot: snapshot({ uiLanguage }) } } });
    await page.getByRole('button', { name: settings }).waitFor();
    expect((await html(page)).lang).toBe(lang);
    await settled(page);
    if (uiLanguage === 'fr-CA') {
      await page.getByRole('button', { name: settings }).click();
      await page.getByRole('button', { name: /Clé Gemini/ }).waitFor();
    }
  });

  it('drags the window from the title bar, not from its buttons', async () => {
    const page = await h.open({ setup: { answers: { get_snapshot: snapshot() } } });
    await page.getByRole('button', { name: 'Settings' }).waitFor();
    const drags = async () => (await calls(page)).filter((c) => c.name === 'plugin:window|start_dragging').length;
    await page.locator('.tb-ic').click();
    await page.locator('.tb-sp').click();
    expect(await drags()).toBe(2);
    await page.getByRole('button', { name: 'Minimize' }).click();
    expect(await drags()).toBe(2);
    expect((await calls(page)).map((c) => c.name)).toContain('plugin:window|minimize');
    await settled(page);
  });

  it('keeps the onboarding behind an open settings page and brings it back on Escape', async () => {
    const page = await h.open({
      setup: { answers: { get_snapshot: snapshot({ onboardingDone: false }), onboarding_entry: 'unfinished', take_settings_section: 'usage' } },
    });
    const welcome = page.getByRole('heading', { name: 'Welcome to Quorel' });
    // The section asked natively opens over the onboarding, which stays mounted but hidden.
    await page.getByRole('heading', { name: 'Usage' }).waitFor();
    await welcome.waitFor({ state: 'hidden' });
    await page.keyboard.press('Escape');
    await page.getByRole('heading', { name: 'Usage' }).waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await welcome.waitFor();
    await settled(page);
  });

  it('shows the loading window while no snapshot has come', async () => {
    const page = await h.open({ setup: {} });
    await page.locator('[aria-busy="true"]').waitFor();
    await settled(page);
  });

  it('refuses inline styles and eval, and lets script-set styles pass', async () => {
    const page = await h.open({ setup: { answers: { get_snapshot: snapshot() } } });
    await page.getByRole('button', { name: 'Settings' }).waitFor();
    const outcome = await page.evaluate(async () => {
      const wait = () => new Promise((r) => setTimeout(r, 0));
      const probe = document.createElement('div');
      document.body.append(probe);
      const style = document.createElement('style');
      style.textContent = '#root { color: red }';
      document.head.append(style);
      probe.innerHTML = '<span style="color: red"></span>';
      probe.setAttribute('style', 'color: red');
      // Run from a task of the page itself: code run by the test driver is exempt from the policy.
      const evalBlocked = await new Promise<boolean>((resolve) =>
        setTimeout(() => {
          try {
            (0, eval)('1');
            resolve(false);
          } catch {
            resolve(true);
          }
        }),
      );
      const allowed = document.createElement('span');
      allowed.style.setProperty('color', 'rgb(0, 128, 0)');
      allowed.style.width = '3px';
      probe.append(allowed);
      await wait();
      return {
        evalBlocked,
        allowed: [allowed.style.color, allowed.style.width],
        styleTakes: getComputedStyle(document.getElementById('root')!).color === 'rgb(255, 0, 0)',
      };
    });
    expect(outcome).toEqual({ evalBlocked: true, allowed: ['rgb(0, 128, 0)', '3px'], styleTakes: false });
    const seen = await page.evaluate(() => (window as unknown as { __problems: string[] }).__problems.splice(0));
    expect(seen.filter((s) => s.startsWith('policy: style-src')).length).toBeGreaterThanOrEqual(3);
    expect(seen.some((s) => s.startsWith('policy: script-src'))).toBe(true);
    // These refusals were the point of this test: they must not fail it.
    h.tolerate(/Content Security Policy|^policy: /);
  });
});
