// Shared set-up of the browser tests: Debian's Chromium driven by playwright-core
// against a running portal (PORTAL_URL) backed by the demo vending service whose
// data file is DEMO_DATA. scripts/browser-test starts both and sets the variables.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');

export const baseURL = (process.env.PORTAL_URL || 'http://127.0.0.1:8080').replace(/\/$/, '');
export const screenshotDir = process.env.SCREENSHOT_DIR || path.join(root, 'build', 'test', 'screenshots');
export const demoData = JSON.parse(
  fs.readFileSync(process.env.DEMO_DATA || path.join(root, 'examples', 'demo-accounts.json'), 'utf8'));

// Every sample account with its portal key, in data-file order.
export function demoAccounts() {
  const out = [];
  for (const [portal, p] of Object.entries(demoData.portals || {})) {
    for (const a of p.accounts || []) out.push({ portal, ...a });
  }
  return out;
}

// Unused vouchers of a portal; each test takes its own by index so none is used twice.
export function vouchersOf(portal) {
  return ((demoData.portals[portal] || {}).vouchers || []).map((v) => String(v.number));
}

export const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// A browser with a fresh profile. Returns { context, close }.
export async function openBrowser({ width = 1280, height = 900, deviceScaleFactor = 1, javaScriptEnabled = true, colorScheme = 'light', extraHTTPHeaders } = {}) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'portal-browser-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    viewport: { width, height },
    deviceScaleFactor,
    javaScriptEnabled,
    colorScheme,
    baseURL,
    extraHTTPHeaders,
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// A new page that records script errors and Content-Security-Policy violations,
// both of which fail the test in assertClean.
export async function newPage(context) {
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') page.problems.push(`console error: ${m.text()}`);
  });
  return page;
}

export function assertClean(page) {
  assert.deepEqual(page.problems, [], 'no script errors or CSP violations');
}

export async function shot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`), fullPage: true });
}

// Fills and submits the landing page's sign-in form.
export async function signIn(page, { portal, account, password }) {
  await page.goto('/');
  await page.locator('#login-portal').selectOption(portal);
  await page.locator('#login-account').fill(account);
  await page.locator('#login-password').fill(password);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Sign in' }).click()]);
}

export async function signOut(page) {
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Sign out' }).click()]);
}

// The text of the alert (role="alert") and status (role="status") messages in main.
export async function alerts(page) {
  return (await page.locator('main [role="alert"]').allInnerTexts()).map((s) => s.trim());
}
export async function notices(page) {
  return (await page.locator('main [role="status"]').allInnerTexts()).map((s) => s.trim());
}

// "$1,234.50" / "12.00 kr" -> 1234.5
export function money(text) {
  const n = Number(text.replace(/[^0-9.-]/g, ''));
  assert.ok(Number.isFinite(n), `a number in ${JSON.stringify(text)}`);
  return n;
}

export function pathOf(page) {
  return new URL(page.url()).pathname;
}

// Pays on the purchase page with the given card; leaves the page on the answer.
export async function payByCard(page, who, { card, amount, button = 'Pay now' }) {
  await page.goto('/purchase');
  await page.locator('#amount').fill(amount);
  await page.locator('#ccname').fill(who.name);
  await page.locator('#ccnum').fill(card);
  await page.locator('#expmth').selectOption('12');
  await page.locator('#expyear').fill(String(new Date().getFullYear() + 2));
  await page.locator('#cvv').fill('123');
  await page.locator('#email').fill('buyer@example.com');
  await page.locator('#zip').fill('12345');
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: button }).click()]);
}

// axe-core, injected with evaluate: the pages' Content-Security-Policy would block a
// script tag, and evaluate is not subject to it.
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
export const wcagTags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];

// The page's axe violations of the WCAG A and AA rules, one readable line per failing
// element: "rule (impact): target: what to fix".
export async function axeViolations(page, { tags = wcagTags } = {}) {
  if (!await page.evaluate(() => typeof window.axe === 'object')) await page.evaluate(axeSource);
  const violations = await page.evaluate(
    (values) => window.axe.run(document, { runOnly: { type: 'tag', values }, resultTypes: ['violations'] })
      .then((r) => r.violations),
    tags);
  return violations.flatMap((v) => v.nodes.map((n) => {
    const why = (n.failureSummary || v.help).split('\n').map((s) => s.trim()).filter(Boolean).join(' ');
    return `${v.id} (${v.impact}): ${n.target.join(' ')}: ${why}`;
  }));
}

// Opens every <details> so that the checks also see what it hides, and lets the
// page's toggle handlers run.
export async function openAllDetails(page) {
  await page.evaluate(() => new Promise((done) => {
    document.querySelectorAll('details').forEach((d) => { d.open = true; });
    requestAnimationFrame(() => setTimeout(done, 0));
  }));
}

// Walks the page with the Tab key from the top and returns, for every stop, a short
// name, whether focus shows (an outline, or a box-shadow the element lacks when not
// focused) and whether the element has a size on screen. Ends when focus leaves the
// page or wraps to the first stop; coming back to any other stop means focus is trapped.
export async function tabStops(page, { limit = 1000 } = {}) {
  await page.evaluate(() => {
    // Tab then starts from the top, wherever a click or focus() left off.
    document.body.tabIndex = -1;
    document.body.focus();
    document.body.removeAttribute('tabindex');
    const style = new Map();
    for (const el of document.querySelectorAll('*')) style.set(el, getComputedStyle(el).boxShadow);
    window.__unfocusedShadow = style;
    window.__stops = [];
  });
  const stops = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const cs = getComputedStyle(el);
      const alpha = (colour) => {
        const m = colour.match(/rgba?\(([^)]*)\)/);
        const parts = m ? m[1].split(/[ ,/]+/).filter(Boolean) : [];
        return parts.length === 4 ? Number(parts[3]) : 1;
      };
      const outline = cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0 && alpha(cs.outlineColor) > 0;
      const shadow = cs.boxShadow !== 'none' && cs.boxShadow !== window.__unfocusedShadow.get(el);
      const label = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('name') || '')
        .trim().replace(/\s+/g, ' ').slice(0, 40);
      const box = el.getBoundingClientRect();
      const seen = window.__stops.indexOf(el);
      window.__stops.push(el);
      return {
        name: `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''} "${label}"`,
        shown: outline || shadow,
        onScreen: box.width > 0 && box.height > 0,
        seen,
      };
    });
    if (!stop || stop.seen === 0) return stops;
    if (stop.seen > 0) throw new Error(`focus is trapped: Tab went back from ${stops.at(-1).name} to ${stop.name}`);
    delete stop.seen;
    stops.push(stop);
  }
  throw new Error(`focus did not leave the page after ${limit} Tab presses`);
}
