// The accessibility pass of a page state: axe-core's WCAG 2 A/AA rules, names in Chromium's
// accessibility tree, and keyboard reach with a visible focus.
import axe from 'axe-core';
import type { Page } from 'playwright-core';

const tags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];

export interface AxeFinding {
  rule: string;
  target: string;
  detail: string;
  fg?: string;
  bg?: string;
  ratio?: number;
}

export async function runAxe(page: Page): Promise<{ rules: string[]; findings: AxeFinding[] }> {
  // Evaluated, not a script tag: the page policy admits no script of ours.
  await page.evaluate(axe.source);
  return page.evaluate(async (values) => {
    const a = (window as unknown as { axe: typeof axe }).axe;
    // Contrast cannot be judged over a gradient: each surface is taken at its flat colour (the
    // window at --win-base, a button at its accent) while the rules run.
    const sheet = document.styleSheets[0];
    const flat = sheet.insertRule('*, *::before, *::after { background-image: none !important; }', sheet.cssRules.length);
    const r = await a.run(document, { runOnly: { type: 'tag', values }, resultTypes: ['violations'] });
    sheet.deleteRule(flat);
    const rules = [...r.passes, ...r.violations, ...r.incomplete, ...r.inapplicable].map((x) => x.id);
    const findings = r.violations.flatMap((v) =>
      v.nodes.map((n) => {
        const data = (n.any[0]?.data ?? {}) as { fgColor?: string; bgColor?: string; contrastRatio?: number };
        return { rule: v.id, target: n.target.join(' '), detail: n.failureSummary ?? '', fg: data.fgColor, bg: data.bgColor, ratio: data.contrastRatio };
      }),
    );
    return { rules, findings };
  }, tags);
}

const named = new Set(['button', 'link', 'textbox', 'searchbox', 'switch', 'radio', 'tab', 'option', 'combobox', 'checkbox', 'slider']);

/** Controls that Chromium exposes without a name. */
export async function unnamedControls(page: Page): Promise<string[]> {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = (await cdp.send('Accessibility.getFullAXTree')) as {
    nodes: { ignored: boolean; role?: { value: string }; name?: { value: string } }[];
  };
  await cdp.detach();
  return nodes
    .filter((n) => !n.ignored && n.role && named.has(n.role.value) && !(n.name?.value ?? '').trim())
    .map((n) => n.role!.value);
}

export interface TabWalk {
  missed: string[];
  unseenFocus: string[];
  escaped: string[];
}

/**
 * Tabs from the start (or, with a dialog open, from inside it) and reports the enabled controls
 * never reached, the ones whose focus shows nothing, and any stop outside an open dialog.
 */
export async function walkTabs(page: Page): Promise<TabWalk> {
  const count = await page.evaluate(() => {
    const dialog = document.querySelector('[aria-modal="true"]');
    const scope = dialog ?? document;
    const wanted = [...scope.querySelectorAll<HTMLElement>('a[href], button, input, select, textarea, [tabindex]')].filter(
      (e) => !(e as HTMLButtonElement).disabled && e.tabIndex >= 0 && e.getClientRects().length > 0,
    );
    wanted.forEach((e, i) => e.setAttribute('data-tab', String(i)));
    if (!dialog) (document.activeElement as HTMLElement | null)?.blur();
    return wanted.length;
  });
  const seen = new Set<string>();
  const unseenFocus = new Set<string>();
  const escaped = new Set<string>();
  for (let i = 0; i < count + 2; i++) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(() => {
      const e = document.activeElement as HTMLElement | null;
      if (!e || e === document.body) return null;
      const s = getComputedStyle(e);
      const ring = (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2) || s.boxShadow !== 'none';
      const dialog = document.querySelector('[aria-modal="true"]');
      const label = `${e.tagName.toLowerCase()}.${[...e.classList].join('.')} "${(e.getAttribute('aria-label') ?? e.textContent ?? '').trim().slice(0, 30)}"`;
      return { tab: e.getAttribute('data-tab'), ring, outside: dialog !== null && !dialog.contains(e), label };
    });
    if (!at) continue;
    if (at.tab !== null) seen.add(at.tab);
    if (!at.ring) unseenFocus.add(at.label);
    if (at.outside) escaped.add(at.label);
  }
  const missed = await page.evaluate(
    (got) =>
      [...document.querySelectorAll<HTMLElement>('[data-tab]')]
        .filter((e) => !got.includes(e.getAttribute('data-tab')!))
        .map((e) => `${e.tagName.toLowerCase()}.${[...e.classList].join('.')} "${(e.getAttribute('aria-label') ?? e.textContent ?? '').trim().slice(0, 30)}"`),
    [...seen],
  );
  return { missed, unseenFocus: [...unseenFocus], escaped: [...escaped] };
}
