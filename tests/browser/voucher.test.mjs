// Voucher cards: redeemed by a signed-in customer on the overview and by a visitor on
// the landing page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openBrowser, newPage, assertClean, shot, signIn, signOut, alerts, notices, pathOf, money,
  demoAccounts, vouchersOf,
} from './helpers.mjs';

const [customer] = demoAccounts();
const vouchers = vouchersOf(customer.portal);
let browser;

before(async () => {
  assert.ok(vouchers.length >= 2, `the demo data has two vouchers for ${customer.portal}`);
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

async function redeemSignedIn(page, number) {
  await page.locator('#voucher-number').fill(number);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Redeem voucher' }).click()]);
  assert.equal(pathOf(page), '/overview');
}

test('signed in: a voucher adds credit; using it again is refused with the backend text', async () => {
  const page = await newPage(browser.context);
  await signIn(page, customer);
  const credit = async () => money(await page.locator('.stat-card', { hasText: 'Credit' }).first().locator('dd').innerText());
  const before = await credit();

  await redeemSignedIn(page, vouchers[0]);
  assert.deepEqual(await alerts(page), ['Voucher applied to your account successfully']);
  assert.ok(await credit() > before, 'credit grew');
  await shot(page, 'voucher-signed-in');

  await page.reload();
  assert.deepEqual(await alerts(page), [], 'the message shows once');

  await redeemSignedIn(page, vouchers[0]);
  assert.deepEqual(await alerts(page), ['voucher already used']);
  await signOut(page);
  assertClean(page);
  await page.close();
});

test('visitor: a voucher is applied to the account given, an unknown one is refused', async () => {
  const page = await newPage(browser.context);
  const redeem = async (number) => {
    await page.goto('/');
    await page.locator('#voucher-portal').selectOption(customer.portal);
    await page.locator('#voucher-account').fill(customer.account);
    await page.locator('#voucher-number').fill(number);
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Redeem voucher' }).click()]);
    assert.equal(pathOf(page), '/');
  };
  await redeem(vouchers[1]);
  assert.deepEqual(await notices(page), ['Voucher applied to your account successfully']);
  await shot(page, 'voucher-visitor');

  await redeem('999999999999');
  assert.deepEqual(await notices(page), ['voucher not found']);
  await shot(page, 'voucher-visitor-unknown');
  assertClean(page);
  await page.close();
});
