// The overview's forecast sentence, the "No credit" panel, the usage insights and the
// last tokens, on the demo's sample accounts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openBrowser, newPage, assertClean, shot, signIn, signOut, demoAccounts, axeViolations,
} from './helpers.mjs';

const withCredit = demoAccounts().find((a) => a.account === '100102');
const noCredit = demoAccounts().find((a) => a.account === '200202');
let browser;

before(async () => {
  browser = await openBrowser({ width: 390, height: 844 });
});
after(async () => {
  await browser?.close();
});

test('overview: days left with a date, the credit in money and energy, the insights', async () => {
  const page = await newPage(browser.context);
  await signIn(page, withCredit);
  const sentence = (await page.locator('#forecast-sentence').innerText()).trim();
  assert.match(sentence, /^About \d+ days? left, until [A-Z][a-z]+day, \d{1,2} [A-Z][a-z]+$/);
  const until = await page.locator('#forecast-sentence').getAttribute('data-until');
  assert.match(until, /^\d{4}-\d{2}-\d{2}$/);
  assert.match(await page.locator('#forecast-credit').innerText(), /^\$[\d,]+\.\d\d, [\d,.]+ kWh$/);
  assert.equal(await page.locator('#no-credit').count(), 0);
  // The demo's account has a year of daily use and card payments to price from.
  for (const key of ['month', 'average', 'price']) {
    assert.equal(await page.locator(`[data-insight="${key}"]`).count(), 1, key);
  }
  assert.match(await page.locator('[data-insight="price"] dd').innerText(), /^\$\d+\.\d\d$/);
  assert.deepEqual(await axeViolations(page), []);
  await shot(page, 'forecast-phone');
  assertClean(page);
  await signOut(page);
  await page.close();
});

test('overview: no credit shows what to do instead of the credit cards', async () => {
  const page = await newPage(browser.context);
  await signIn(page, noCredit);
  const panel = page.locator('#no-credit');
  assert.equal(await panel.count(), 1);
  assert.ok(await panel.locator('a[href="/purchase"]').count() >= 1, 'a way to buy credit');
  assert.equal(await panel.locator('a[href="/help"]').count(), 1, 'the help page');
  assert.equal(await panel.locator('.emergency-credit').count(), 1, "the theme's emergency credit");
  assert.equal(await page.locator('#credit-title').count(), 0, 'no credit cards');
  assert.equal(await page.locator('#low-credit').count(), 0, 'the panel replaces the warning');
  assert.deepEqual(await axeViolations(page), []);
  await shot(page, 'no-credit-phone');
  assertClean(page);
  await signOut(page);
  await page.close();
});

test('token recovery: the last tokens on the overview lead to printable receipts', async () => {
  const page = await newPage(browser.context);
  await page.setViewportSize({ width: 1280, height: 900 });
  await signIn(page, withCredit);
  const first = page.locator('#recent-tokens li').first();
  const token = (await first.locator('code.sts-token').innerText()).trim();
  assert.match(token, /^\d{4}( \d{4}){4}$/);
  assert.ok(await page.locator('#recent-tokens li').count() <= 3);
  await Promise.all([page.waitForNavigation(), first.getByRole('link', { name: /Receipt/ }).click()]);
  assert.match(new URL(page.url()).search, /^\?transaction=\d+$/);
  assert.equal((await page.locator('#receipt-token').innerText()).trim(), token);
  assert.equal(await page.getByRole('button', { name: 'Print receipt' }).isVisible(), true);
  assert.deepEqual(await axeViolations(page), []);
  await shot(page, 'receipt-desktop');
  // Every purchase row of the history has its receipt; a number not in it is not found.
  await page.goto('/history');
  assert.ok(await page.locator('#transactions-table a[href^="/history/receipt?transaction="]').count() > 0);
  assertClean(page);
  const missing = await page.goto('/history/receipt?transaction=1');
  assert.equal(missing.status(), 404);
  await page.goto('/overview');
  await signOut(page);
  await page.close();
});
