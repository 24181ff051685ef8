// What customers of a utility expect beyond the account pages: usage by month, CSV
// downloads, a receipt with a copyable token, the low-credit warning.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  openBrowser, newPage, assertClean, shot, signIn, pathOf, demoAccounts, baseURL, payByCard,
} from './helpers.mjs';

// A sample account with a year of usage, and one with no credit left at all.
const customer = demoAccounts().find((a) => a.account === '100102');
const emptyAccount = demoAccounts().find((a) => a.account === '200202');
const today = () => {
  const d = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};
let browser;
let page;

before(async () => {
  assert.ok(customer, 'sample account 100102');
  browser = await openBrowser();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: baseURL });
  page = await newPage(browser.context);
  await signIn(page, customer);
  assert.equal(pathOf(page), '/overview');
});
after(async () => {
  await browser?.close();
});

async function paintedPixels(canvasId) {
  const handle = await page.waitForFunction((id) => {
    const c = document.getElementById(id);
    if (!c || !c.width || !c.height) return 0;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) n++;
    return n > 500 ? n : 0;
  }, canvasId, { timeout: 10000 });
  return handle.jsonValue();
}

test('overview: the monthly view draws a chart of the months in its table', async () => {
  await page.goto('/overview');
  const daily = page.getByRole('button', { name: 'Daily' });
  const monthly = page.getByRole('button', { name: 'Monthly' });
  assert.equal(await daily.getAttribute('aria-pressed'), 'true');
  assert.equal(await page.locator('#usage-monthly').isHidden(), true, 'one view at a time');

  await monthly.click();
  assert.equal(await monthly.getAttribute('aria-pressed'), 'true');
  assert.equal(await daily.getAttribute('aria-pressed'), 'false');
  assert.equal(await page.locator('#usage-daily').isHidden(), true);
  assert.ok(await paintedPixels('usage-month-canvas') > 500, 'monthly chart drawn');

  // Thirteen months, oldest first, the same in the chart as in its table.
  const table = await page.locator('#usage-month-table tbody tr').evaluateAll((rows) =>
    rows.map((r) => [r.cells[0].textContent.trim(), Number(r.cells[1].textContent)]));
  assert.equal(table.length, 13);
  const chart = await page.evaluate(() => {
    const c = window.Chart.getChart(document.getElementById('usage-month-canvas'));
    return c.data.labels.map((l, i) => [l, c.data.datasets[0].data[i]]);
  });
  assert.deepEqual(chart.map(([m]) => m), table.map(([m]) => m));
  chart.forEach(([, kwh], i) => assert.ok(Math.abs(kwh - table[i][1]) < 0.006, `month ${i}`));
  const now = new Date();
  const label = (d) => d.toLocaleString('en-GB', { month: 'short', year: 'numeric', timeZone: 'UTC' });
  const yesterday = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() - 1));
  // The month still running is marked as partial.
  const running = yesterday.getUTCMonth() === now.getUTCMonth() ? ' (so far)' : '';
  assert.equal(table.at(-1)[0], label(yesterday) + running, 'latest month last');
  await shot(page, 'overview-monthly');

  await daily.click();
  assert.equal(await page.locator('#usage-daily').isHidden(), false);
  assertClean(page);
});

// The warning for credit that runs low is checked on the demo's low account before the
// other tests top it up (a11y.test.mjs); an account with no credit at all gets the
// "No credit" panel in its place.
test('overview: no credit left shows the panel with a way to buy', async () => {
  const other = await openBrowser();
  try {
    const p = await newPage(other.context);
    await signIn(p, emptyAccount);
    assert.equal(pathOf(p), '/overview');
    const panel = p.locator('#no-credit');
    assert.match(await panel.locator('h2').innerText(), /^No credit$/);
    assert.equal(await p.locator('#low-credit').count(), 0);
    await shot(p, 'overview-no-credit');
    await Promise.all([p.waitForNavigation(), panel.getByRole('link', { name: 'Buy credit with a payment card' }).click()]);
    assert.equal(pathOf(p), '/purchase');
    assertClean(p);
  } finally {
    await other.close();
  }
});

test('downloads: transactions and usage arrive as CSV named for the account and day', async () => {
  for (const [link, name, header] of [
    ['Download transactions (CSV)', `transactions-${customer.account}-${today()}.csv`,
      'Date,Transaction,Type,Amount,Units,Unit,Token'],
    ['Download daily usage (CSV)', `usage-${customer.account}-${today()}.csv`, 'Date,kWh'],
  ]) {
    await page.goto('/history');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('link', { name: link }).click(),
    ]);
    assert.equal(download.suggestedFilename(), name);
    const text = fs.readFileSync(await download.path(), 'utf8').replace(/^\uFEFF/, '');
    const lines = text.split('\r\n');
    assert.equal(lines[0], header);
    assert.ok(lines.length > 2, `${name} has rows`);
  }
  assertClean(page);
});

test('purchase: the receipt shows the token, copies it and prints alone', async () => {
  await payByCard(page, customer, { card: '4111 1111 1111 1111', amount: '15' });
  assert.equal(pathOf(page), '/purchase');

  const receipt = page.locator('#receipt');
  assert.match(await receipt.innerText(), /Payment received, thank you/);
  const receiptText = await receipt.innerText();
  assert.match(receiptText, /Amount paid\s+\S*15\.00/);
  assert.match(receiptText, new RegExp(`Account\\s+${customer.account}`), 'the receipt names the account');
  assert.match(receiptText, /Meter\s+\S+/, 'and the meter');
  assert.match(receiptText, /New balance\s+\S*\d/, 'and the new balance');
  assert.equal(await page.locator('details.buy-more').getAttribute('open'), null, 'the form is folded away');
  assert.match(await receipt.innerText(), /75\.00 kWh/);  // 15 at 0.20 per kWh
  const grouped = await page.locator('#receipt-token').innerText();
  assert.match(grouped, /^\d{4} \d{4} \d{4} \d{4} \d{4}$/);
  await shot(page, 'purchase-receipt');

  await receipt.getByRole('button', { name: 'Copy token' }).click();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, grouped.replaceAll(' ', ''));
  await page.waitForFunction(() => document.getElementById('copy-status').textContent === 'Token copied');

  // Printed, the receipt stands alone under the utility's name: no navigation, form or
  // buttons.
  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.locator('form[action="/purchase"]').isVisible(), false);
  assert.equal(await page.locator('.nav-portal').isVisible(), false);
  assert.equal(await page.locator('.brand-name').isVisible(), true);
  assert.equal(await receipt.getByRole('button', { name: 'Copy token' }).isVisible(), false);
  assert.equal(await receipt.isVisible(), true);
  await shot(page, 'purchase-receipt-print');
  await page.emulateMedia({ media: 'screen' });

  // The same token in history has its own copy button.
  await page.goto('/history');
  const row = page.locator('#transactions-table tbody tr').first();
  assert.equal(await row.locator('.sts-token').innerText(), grouped);
  assert.equal(await row.locator('td').nth(1).innerText(), 'Card payment');
  await row.getByRole('button', { name: /^Copy token/ }).click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), grouped.replaceAll(' ', ''));

  // Shown once: a reload is the plain purchase page.
  await page.goto('/purchase');
  assert.equal(await page.locator('#receipt').count(), 0);
  assertClean(page);
});
