// Shared set-up of the browser tests: Debian's Chromium driven by playwright-core
// against a running portal (PORTAL_URL) backed by the demo vending service whose
// data file is DEMO_DATA. scripts/browser-test starts both and sets the variables.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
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
export async function openBrowser({ width = 1280, height = 900 } = {}) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'portal-browser-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    viewport: { width, height },
    baseURL,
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
