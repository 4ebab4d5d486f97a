// Serves ui/dist to Debian's Chromium under the production page policy, with the fake bridge
// installed before any page script, and records every policy violation, page error and console error.
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, mkdirSync } from 'node:fs';
import { basename, delimiter, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, type Plugin } from 'esbuild';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import type { FakeSetup } from '../fakeBridge';
import type { GalleryChoice } from './gallery';

const uiDir = fileURLToPath(new URL('../..', import.meta.url));
const distDir = join(uiDir, 'dist');
export const origin = 'http://quorel.localhost';

/** The production policy of the pages, as the shell serves it for index.html. */
export const productionPolicy = [
  "default-src 'self'",
  'connect-src ipc: http://ipc.localhost',
  "img-src 'self' data:",
  "style-src 'self'",
  "base-uri 'none'",
  "form-action 'none'",
  "object-src 'none'",
];

export function findChromium(): string | null {
  const set = process.env.QUOREL_CHROMIUM;
  if (set) return existsSync(set) ? set : null;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      if (dir && existsSync(path)) return path;
    }
  }
  return null;
}

const types: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

export interface Dist {
  files: Map<string, Buffer>;
  policy: string;
}

export function loadDist(): Dist {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`no page build in ${distDir}: run "npm run build" first`);
  const files = new Map<string, Buffer>([['/index.html', readFileSync(join(distDir, 'index.html'))]]);
  for (const name of readdirSync(join(distDir, 'assets'))) files.set(`/assets/${name}`, readFileSync(join(distDir, 'assets', name)));
  const scripts = [...files.keys()].filter((k) => k.startsWith('/assets/') && k.endsWith('.js'));
  if (scripts.length !== 1) throw new Error(`expected one script bundle, found ${scripts.length}`);
  const hash = createHash('sha256').update(files.get(scripts[0])!).digest('base64');
  return { files, policy: [...productionPolicy, `script-src 'self' 'sha256-${hash}'`].join('; ') };
}

/** Images and flags point at the page build's own files, as the page bundle's do. */
function distAssets(dist: Dist): Plugin {
  const names = [...dist.files.keys()];
  const built = (stem: string) => {
    const found = names.find((n) => new RegExp(`^/assets/${stem}-[\\w-]{8}\\.svg$`).test(n));
    if (!found) throw new Error(`no ${stem} image in the page build`);
    return found;
  };
  return {
    name: 'dist-assets',
    setup(b) {
      b.onResolve({ filter: /\.svg$|^virtual:flag-files$/ }, (a) => ({ path: a.path, namespace: 'dist' }));
      b.onLoad({ filter: /.*/, namespace: 'dist' }, (a) => {
        if (a.path !== 'virtual:flag-files') return { contents: `export default ${JSON.stringify(built(basename(a.path, '.svg')))};` };
        const flags = Object.fromEntries(names.flatMap((n) => (/^\/assets\/[A-Z]{2}-[\w-]{8}\.svg$/.test(n) ? [[n.slice(8, 10), n]] : [])));
        return { contents: `export default ${JSON.stringify(flags)};` };
      });
    },
  };
}

async function initBundle(entry: string, plugins: Plugin[] = []): Promise<string> {
  const out = await build({
    entryPoints: [join(uiDir, entry)],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    write: false,
    logLevel: 'silent',
    jsx: 'automatic',
    jsxImportSource: 'preact',
    plugins,
  });
  return out.outputFiles[0].text;
}

/** A page with the real style sheet and no script of its own: the gallery bundle fills it. */
function galleryPage(dist: Dist): Buffer {
  const sheet = [...dist.files.keys()].find((n) => /^\/assets\/index-[\w-]{8}\.css$/.test(n))!;
  return Buffer.from(`<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>Quorel</title><link rel="stylesheet" href="${sheet}"></head><body><div id="root"></div></body></html>`);
}

// Runs first in every page: collects what must fail a test.
const watchScript = `
  window.__problems = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__problems.push('policy: ' + e.violatedDirective + ' ' + (e.blockedURI || 'inline'));
  });
`;

/**
 * Fake timers that stand still: after `install` the fake clock follows the real one, so a loaded
 * machine would move the page's time between the test's own steps. Only `runFor` moves it here.
 */
export async function stillClock(page: Page): Promise<void> {
  await page.clock.install();
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
}

export interface OpenOptions {
  query?: string;
  locale?: string;
  colorScheme?: 'light' | 'dark';
  setup?: FakeSetup;
  viewport?: { width: number; height: number };
  /** The screen; a screen as large as the viewport makes the window a filled one. */
  screen?: { width: number; height: number };
  reducedMotion?: 'reduce' | 'no-preference';
  gallery?: GalleryChoice;
}

const defaultViewport = { width: 480, height: 640 };
const defaultScreen = { width: 1920, height: 1080 };

export class Harness {
  private browser!: Browser;
  private fakeScript!: string;
  private galleryScript!: string;
  private dist!: Dist;
  private contexts: BrowserContext[] = [];
  private readonly seen: string[] = [];
  private tolerated: RegExp | null = null;
  readonly shotDir = process.env.QUOREL_SCREENSHOTS ?? join(uiDir, 'test-results', 'screenshots');

  async start(executablePath: string) {
    this.dist = loadDist();
    this.dist.files.set('/gallery.html', galleryPage(this.dist));
    [this.fakeScript, this.galleryScript] = await Promise.all([
      initBundle('test/fakeBridgeInit.ts'),
      initBundle('test/browser/gallery.tsx', [distAssets(this.dist)]),
    ]);
    this.browser = await chromium.launch({ executablePath, headless: true });
    mkdirSync(this.shotDir, { recursive: true });
  }

  async stop() {
    await this.browser?.close();
  }

  /** Closes the pages and gives what went wrong in them, less what the test expected. */
  async closePages(): Promise<string[]> {
    for (const c of this.contexts.splice(0)) {
      for (const page of c.pages()) await this.collect(page).catch(() => {});
      await c.close();
    }
    const tolerated = this.tolerated;
    this.tolerated = null;
    return this.seen.splice(0).filter((p) => !tolerated?.test(p));
  }

  /** Problems of this kind are what the current test provokes. */
  tolerate(kind: RegExp) {
    this.tolerated = kind;
  }

  private problem(text: string) {
    this.seen.push(text);
  }

  get policy() {
    return this.dist.policy;
  }

  async open({
    query = '',
    locale = 'en-US',
    colorScheme = 'dark',
    setup = {},
    viewport = defaultViewport,
    screen = defaultScreen,
    reducedMotion = 'no-preference',
    gallery,
  }: OpenOptions = {}): Promise<Page> {
    const context = await this.browser.newContext({ locale, colorScheme, viewport, screen, reducedMotion });
    this.contexts.push(context);
    await context.route(`${origin}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      // Like the shell: every unknown path answers the single page.
      const key = this.dist.files.has(path) ? path : '/index.html';
      const headers: Record<string, string> = { 'content-type': types[extname(key)] ?? 'application/octet-stream' };
      if (key.endsWith('.html')) headers['content-security-policy'] = this.dist.policy;
      return route.fulfill({ status: 200, headers, body: this.dist.files.get(key)! });
    });
    await context.route((url) => !url.href.startsWith(origin), (route) => {
      this.problem(`request outside the assets: ${route.request().url()}`);
      return route.abort();
    });
    await context.addInitScript({ content: watchScript });
    await context.addInitScript({ content: `window.__fakeSetup = ${JSON.stringify(setup)};` });
    await context.addInitScript({ content: this.fakeScript });
    if (gallery) {
      await context.addInitScript({ content: `window.__gallery = ${JSON.stringify(gallery)};` });
      await context.addInitScript({ content: this.galleryScript });
    }
    const page = await context.newPage();
    page.on('pageerror', (e) => this.problem(`page error: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error') this.problem(`console error: ${m.text()}`);
    });
    await page.goto(`${origin}/${gallery ? 'gallery.html' : 'index.html'}${query}`);
    return page;
  }

  /** Policy violations the page saw so far, added to the problems. */
  async collect(page: Page): Promise<string[]> {
    const seen = await page.evaluate(() => (window as unknown as { __problems: string[] }).__problems.splice(0));
    seen.forEach((p) => this.problem(p));
    return seen;
  }

  async shot(page: Page, name: string): Promise<Buffer> {
    // Two frames, so the picture is not of the state before the last change.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    return page.screenshot({ path: join(this.shotDir, `${name}.png`), animations: 'disabled', omitBackground: true });
  }
}
