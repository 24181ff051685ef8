// A signed-in customer's pages: overview with its chart, purchase, history, settings,
// password change and help.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openBrowser, newPage, assertClean, shot, signIn, signOut, alerts, notices, pathOf, money,
  demoAccounts, payByCard,
} from './helpers.mjs';

const [customer] = demoAccounts();
const tokenPattern = /^\d{4} \d{4} \d{4} \d{4} \d{4}$/;
let browser;
let page;

before(async () => {
  browser = await openBrowser();
  page = await newPage(browser.context);
  await signIn(page, customer);
  assert.equal(pathOf(page), '/overview');
});
after(async () => {
  await browser?.close();
});

async function credit() {
  await page.goto('/overview');
  return money(await page.locator('.stat-card', { hasText: 'Credit' }).first().locator('dd').innerText());
}

async function pay(card, amount) {
  await payByCard(page, customer, { card, amount });
  assert.equal(pathOf(page), '/purchase');
}

test('overview shows the account, the figures, the usage table and a drawn chart', async () => {
  await page.goto('/overview');
  assert.equal(await page.title(), 'Overview · Prepaid electricity');
  const details = await page.locator('.detail-list').innerText();
  assert.match(details, new RegExp(customer.account));
  assert.match(details, new RegExp(customer.serialnumber));

  // Chart.js drew something: the canvas has non-transparent pixels.
  const painted = await page.waitForFunction(() => {
    const c = document.getElementById('usage-canvas');
    if (!c || !c.width || !c.height) return 0;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) n++;
    return n > 500 ? n : 0;
  }, null, { timeout: 10000 });
  assert.ok(await painted.jsonValue() > 500);
  // The page's own label (in its language) stays; the script adds the table it describes.
  assert.equal(await page.locator('#usage-canvas').getAttribute('aria-label'),
    'Recent energy usage chart; the daily figures table below gives the same figures');
  assert.equal(await page.locator('#usage-canvas').getAttribute('aria-describedby'), 'usage-table');

  // The chart plots exactly the days of the usage table, oldest first, in kWh.
  const table = await page.locator('#usage-table tbody tr').evaluateAll((rows) =>
    rows.map((r) => [r.cells[0].textContent.trim(), Number(r.cells[1].textContent)]));
  assert.ok(table.length > 0, 'usage rows');
  const chart = await page.evaluate(() => {
    const c = window.Chart.getChart(document.getElementById('usage-canvas'));
    return c.data.labels.map((l, i) => [l, c.data.datasets[0].data[i]]);
  });
  const sortedTable = [...table].sort((a, b) => a[0].localeCompare(b[0]));
  assert.deepEqual(chart.map(([d]) => d), sortedTable.map(([d]) => d));
  chart.forEach(([, kwh], i) => assert.ok(Math.abs(kwh - sortedTable[i][1]) < 0.006, `day ${i}`));
  assert.equal(await page.locator('#usage-empty').isHidden(), true);
  await shot(page, 'overview');
  assertClean(page);
});

test('overview on a phone-sized screen', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  await page.goto('/overview');
  const width = await page.locator('section[aria-labelledby="account-title"]').evaluate((e) => e.getBoundingClientRect().width);
  const main = await page.locator('main .container').evaluate((e) => e.clientWidth);
  assert.ok(width > main * 0.9, 'blocks take the full width on small screens');
  await shot(page, 'overview-mobile');
  await page.setViewportSize({ width: 1280, height: 900 });
  assertClean(page);
});

test('purchase with the test card adds the credit and a transaction with a token', async () => {
  const before = await credit();
  await pay('4111 1111 1111 1111', '25.00');
  assert.deepEqual(await alerts(page), []);
  await shot(page, 'purchase-accepted');
  assert.ok(Math.abs(await credit() - (before + 25)) < 0.005, 'credit grew by 25');
  const first = page.locator('section[aria-labelledby="tx-title"] tbody tr').first();
  assert.equal(money(await first.locator('td').nth(2).innerText()), 25);
  assert.match(await first.locator('.sts-token').innerText(), tokenPattern);
  assertClean(page);
});

test('purchase with the declined card shows the failure once', async () => {
  const before = await credit();
  await pay('4000000000000002', '10');
  assert.deepEqual(await alerts(page),
    ['There was a problem processing payment, verify card and billing information and try again']);
  await shot(page, 'purchase-declined');
  await page.reload();
  assert.deepEqual(await alerts(page), []);
  assert.equal(await credit(), before, 'no credit added');
  assertClean(page);
});

test('history lists transactions with grouped tokens and meter readings', async () => {
  await page.goto('/history');
  assert.equal(await page.title(), 'History · Prepaid electricity');
  const rows = page.locator('#transactions-table tbody tr');
  assert.ok(await rows.count() > 0);
  for (const token of await page.locator('#transactions-table .sts-token').allInnerTexts()) {
    assert.match(token, tokenPattern);
  }
  for (const date of await page.locator('#transactions-table tbody tr td:first-child').allInnerTexts()) {
    assert.match(date, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
  }
  assert.ok(await page.locator('#readings-table tbody tr').count() > 0);
  assert.equal(await page.locator('.nav-link[aria-current="page"]').innerText(), 'History');
  await shot(page, 'history');
  assertClean(page);
});

test('settings: a contact change is saved and shown back', async () => {
  await page.goto('/settings');
  const phone = `555${Date.now() % 10000000}`;
  const email = `second-${Date.now() % 100000}@example.com`;
  await page.locator('#phone-2').fill(phone);
  await page.locator('#email-2').fill(email);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Save contact details' }).click()]);
  assert.equal(pathOf(page), '/settings');
  assert.deepEqual(await notices(page), ['Account updated successfully']);
  assert.deepEqual(await alerts(page), []);
  assert.equal(await page.locator('#phone-2').inputValue(), phone);
  assert.equal(await page.locator('#email-2').inputValue(), email);
  await shot(page, 'settings-contacts');
  await page.reload();
  assert.deepEqual(await notices(page), [], 'the message shows once');
  assertClean(page);
});

async function changePassword(to) {
  await page.goto('/settings');
  await page.locator('#newPasswd').fill(to);
  await page.locator('#confirmPasswd').fill(to);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Change password' }).click()]);
}

test('settings: a password change signs out; only the new password signs in', async () => {
  const next = `${customer.password}-new`;
  await changePassword(next);
  assert.equal(pathOf(page), '/', 'signed out after the change');
  await page.goto('/overview');
  assert.equal(pathOf(page), '/');
  await shot(page, 'password-changed');

  await signIn(page, customer);
  assert.deepEqual(await alerts(page), ['Authentication failed, possibly incorrect username or password']);
  await signIn(page, { ...customer, password: next });
  assert.equal(pathOf(page), '/overview');

  // Put the old password back so the demo data stays as documented.
  await changePassword(customer.password);
  await signIn(page, customer);
  assert.equal(pathOf(page), '/overview');
  assertClean(page);
});

test('help renders for the signed-in customer with the portal theme and for a visitor without', async () => {
  await page.goto('/help');
  assert.equal(await page.title(), 'Help · Prepaid electricity');
  assert.ok(await page.getByRole('button', { name: 'Sign out' }).isVisible(), 'signed-in navigation');
  const themed = await page.locator('.brand-name').innerText();
  assert.equal(await page.locator(`link[href^="/static/portal/${customer.portal}/theme.css?v="]`).count(), 1);
  await page.getByText('What is the 20-digit token?').click();
  assert.ok(await page.getByText('Type all 20 digits').isVisible());
  await shot(page, 'help-signed-in');

  await signOut(page);
  await page.goto('/help');
  assert.equal(await page.locator('link[href*="/static/portal/"]').count(), 0, 'no theme for a visitor');
  assert.equal(await page.locator('.brand-name').innerText(), 'Prepaid Electricity');
  assert.notEqual(themed, 'Prepaid Electricity', 'the demo portal has its own brand');
  assert.ok(await page.getByRole('link', { name: 'Sign in' }).first().isVisible());
  await shot(page, 'help-visitor');
  assertClean(page);
});
