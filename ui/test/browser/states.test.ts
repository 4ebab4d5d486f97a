import { rmSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { runAxe, unnamedControls, walkTabs, type AxeFinding } from './audit';
import { findChromium, Harness } from './harness';
import { openState, pageStates, type Lang, type Theme } from './states';

const chromiumPath = findChromium();
const variants: [Theme, Lang][] = [
  ['dark', 'en'],
  ['dark', 'fr'],
  ['light', 'en'],
  ['light', 'fr'],
];

/**
 * Contrast findings that come from a pair of the style's own tokens; they are listed in the
 * report rather than fixed by changing a token.
 */
const tokenContrast: { theme: Theme; fg: string; bg: string; tokens: string }[] = [];

describe.skipIf(!chromiumPath)('page states in both themes and languages', () => {
  const h = new Harness();
  const rules = new Set<string>();
  const contrast = new Map<string, AxeFinding & { theme: Theme }>();
  let shots = 0;

  beforeAll(() => {
    // The folder holds this run's pictures only.
    rmSync(h.shotDir, { recursive: true, force: true });
    return h.start(chromiumPath!);
  });
  afterAll(async () => {
    await h.stop();
    console.log(`screenshots: ${shots} in ${h.shotDir}; axe rules checked: ${rules.size}`);
    for (const [k, f] of contrast) console.log(`token contrast (${f.theme}): ${k} ${f.ratio}:1 at ${f.target}`);
  });

  it.each(pageStates.map((s) => [s.id, s] as const))('%s', async (id, state) => {
    const results = await Promise.all(
      variants.map(async ([theme, lang]) => {
        const page = await openState(h, state, theme, lang);
        await h.shot(page, `${id}.${theme}.${lang}`);
        shots += 1;
        const axe = await runAxe(page);
        axe.rules.forEach((r) => rules.add(r));
        const findings = axe.findings.filter((f) => {
          if (f.rule !== 'color-contrast') return true;
          const known = tokenContrast.some((t) => t.theme === theme && t.fg === f.fg && t.bg === f.bg);
          if (known) contrast.set(`${f.fg} on ${f.bg}`, { ...f, theme });
          return !known;
        });
        const walk = theme === 'dark' ? await walkTabs(page) : { missed: [], unseenFocus: [], escaped: [] };
        return { variant: `${theme}.${lang}`, findings, unnamed: await unnamedControls(page), ...walk };
      }),
    );
    const problems = await h.closePages();
    expect(problems).toEqual([]);
    for (const r of results) {
      expect({ variant: r.variant, findings: r.findings, unnamed: r.unnamed, missed: r.missed, unseenFocus: r.unseenFocus, escaped: r.escaped }).toEqual({
        variant: r.variant,
        findings: [],
        unnamed: [],
        missed: [],
        unseenFocus: [],
        escaped: [],
      });
    }
  });
});
