// Sign-in, the access guard, logout and password reset, as a customer sees them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openBrowser, newPage, assertClean, shot, signIn, signOut, alerts, notices, pathOf,
  demoAccounts, demoData,
} from './helpers.mjs';

const [customer] = demoAccounts();
// Reset changes a password, so it uses an account no other test signs in with.
const resetTarget = demoAccounts().at(-1);
let browser;

before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

test('landing page offers every demo portal and both forms', async () => {
  const page = await newPage(browser.context);
  await page.goto('/');
  assert.equal(await page.title(), 'Sign in · Prepaid electricity');
  const portals = await page.locator('#login-portal option').evaluateAll((os) => os.map((o) => o.value));
  assert.deepEqual(portals.sort(), Object.keys(demoData.portals).sort());
  for (const id of ['login-account', 'login-password', 'reset-account', 'reset-phone']) {
    assert.equal(await page.locator(`label[for="${id}"]`).count(), 1, `label for ${id}`);
  }
  await shot(page, 'landing');
  assertClean(page);
  await page.close();
});

test('a wrong password is refused once, with the message shown once', async () => {
  const page = await newPage(browser.context);
  await signIn(page, { ...customer, password: `${customer.password}-wrong` });
  assert.equal(pathOf(page), '/');
  assert.deepEqual(await alerts(page), ['Authentication failed, possibly incorrect username or password']);
  await shot(page, 'signin-bad-password');
  await page.reload();
  assert.deepEqual(await alerts(page), [], 'the message is gone after a reload');
  assertClean(page);
  await page.close();
});

test('the right password opens the overview; "/" then goes straight there', async () => {
  const page = await newPage(browser.context);
  await signIn(page, customer);
  assert.equal(pathOf(page), '/overview');
  await assert.doesNotReject(page.getByRole('heading', { level: 1, name: `Hello, ${customer.name}` }).waitFor());
  await shot(page, 'signin-good');
  await page.goto('/');
  assert.equal(pathOf(page), '/overview');
  assertClean(page);
  await page.close();
});

test('logout ends the session and the account pages send the visitor back', async () => {
  const page = await newPage(browser.context);
  await page.goto('/overview');
  assert.equal(pathOf(page), '/overview', 'still signed in from the previous step');
  await signOut(page);
  assert.equal(pathOf(page), '/');
  await shot(page, 'logout');
  for (const p of ['/overview', '/history', '/settings', '/purchase']) {
    await page.goto(p);
    assert.equal(pathOf(page), '/', `${p} redirects a visitor`);
    assert.deepEqual(await alerts(page), ['you must login to access this page'], p);
  }
  await shot(page, 'access-guard');
  // Signing in goes on to the page last asked for, once.
  await signIn(page, customer);
  assert.equal(pathOf(page), '/purchase', 'back on the page that was asked for');
  await signOut(page);
  await signIn(page, customer);
  assert.equal(pathOf(page), '/overview');
  await signOut(page);
  assertClean(page);
  await page.close();
});

async function requestReset(page, { portal, account, phone }) {
  await page.goto('/');
  await page.getByText('Forgot your password?').click();
  await page.locator('#reset-portal').selectOption(portal);
  await page.locator('#reset-account').fill(account);
  await page.locator('#reset-phone').fill(phone);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Reset password' }).click()]);
}

test('password reset: a wrong phone number is refused, the right one resets', async () => {
  const page = await newPage(browser.context);
  assert.notEqual(`${resetTarget.portal}/${resetTarget.account}`, `${customer.portal}/${customer.account}`,
    'the demo data has a second account to reset');
  await requestReset(page, { ...resetTarget, phone: '000' });
  assert.deepEqual(await alerts(page), ['password reset failed, possibly incorrect username or phone number']);
  assert.deepEqual(await notices(page), []);
  await shot(page, 'reset-refused');

  await requestReset(page, resetTarget);
  assert.equal(pathOf(page), '/');
  assert.deepEqual(await notices(page), ['password reset succeeded']);
  assert.deepEqual(await alerts(page), []);
  await shot(page, 'reset-done');

  await signIn(page, { ...resetTarget, password: demoData.resetPassword });
  assert.equal(pathOf(page), '/overview', 'the reset password signs in');
  await signOut(page);
  assertClean(page);
  await page.close();
});
