// The customer's language: German by default for the south utility, English where the
// browser asks for it, the header's switcher kept for the session; every account page
// in both languages at phone and desktop width, axe-clean, with the right lang.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openBrowser, newPage, assertClean, shot, demoAccounts, axeViolations, pathOf, payByCard,
} from './helpers.mjs';

const south = demoAccounts().find((a) => a.account === '200201');
let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

async function signInAs(page, who, button) {
  await page.goto('/');
  await page.locator('#login-portal').selectOption(who.portal);
  await page.locator('#login-account').fill(who.account);
  await page.locator('#login-password').fill(who.password);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: button, exact: true }).click()]);
}

const words = {
  de: { signIn: 'Anmelden', signOut: 'Abmelden', overview: 'Übersicht', history: 'Verlauf', buy: 'Guthaben kaufen',
    receipt: 'Beleg', forecast: /^Noch etwa \d+ Tage?, bis [A-ZÄÖÜ][a-zäöü]+tag|Mittwoch, \d{1,2}\. [A-ZÄÖÜ][a-zäöü]+$/,
    money: /^[\d.]+,\d\d\u00a0€$/, date: /^\d\d\.\d\d\.\d{4} \d\d:\d\d$/ },
  en: { signIn: 'Sign in', signOut: 'Sign out', overview: 'Overview', history: 'History', buy: 'Buy credit',
    receipt: 'Receipt', forecast: /^About \d+ days? left, until [A-Z][a-z]+day, \d{1,2} [A-Z][a-z]+$/,
    money: /^[\d,]+\.\d\d\u00a0€$/, date: /^\d{4}-\d\d-\d\d \d\d:\d\d$/ },
};

async function checkPages(page, lang, width) {
  const w = words[lang];
  await page.setViewportSize({ width, height: 900 });
  for (const [path, name] of [['/overview', 'overview'], ['/history', 'history'], ['/purchase', 'purchase']]) {
    await page.goto(path);
    assert.equal(await page.locator('html').getAttribute('lang'), lang, `${path} lang`);
    assert.equal(await page.getByRole('link', { name: w.history, exact: true }).count() >= 1, true, `${path} navigation in ${lang}`);
    assert.deepEqual(await axeViolations(page), [], `${path} in ${lang} at ${width}`);
    if (name === 'overview') {
      assert.match((await page.locator('#forecast-sentence').innerText()).trim(), w.forecast);
      assert.match((await page.locator('.stat-value').first().innerText()).trim(), w.money);
    }
    if (name === 'history') {
      assert.match((await page.locator('#transactions-table td[data-label]').first().innerText()).trim(), w.date);
    }
    // Longer words (German ones) stay inside their column.
    const overflowing = await page.evaluate(() => [...document.querySelectorAll('label')]
      .filter((l) => l.getBoundingClientRect().right > l.parentElement.getBoundingClientRect().right + 1)
      .map((l) => l.textContent.trim()));
    assert.deepEqual(overflowing, [], `${path} labels inside their columns in ${lang} at ${width}`);
    await shot(page, `${name}-${lang}-${width}`);
  }
  await page.goto('/history');
  const link = page.locator('#transactions-table a[href^="/history/receipt"]').first();
  await Promise.all([page.waitForNavigation(), link.click()]);
  assert.equal(await page.locator('html').getAttribute('lang'), lang);
  assert.equal((await page.locator('#receipt-title').innerText()).trim(), w.receipt);
  assert.match((await page.locator('#receipt dd').first().innerText()).trim(), w.date);
  assert.match((await page.locator('#receipt dd').nth(2).innerText()).trim(), w.money);
  assert.deepEqual(await axeViolations(page), [], `receipt in ${lang} at ${width}`);
  await shot(page, `receipt-${lang}-${width}`);
}

test('south utility: German by default, English by the switcher, at phone and desktop width', async () => {
  const page = await newPage(browser.context);
  // A browser asking for a language nobody offers: the sign-in page is English (the
  // visitor's default), the south utility's pages German (its first language).
  await browser.context.setExtraHTTPHeaders({ 'Accept-Language': 'fr-FR' });
  await signInAs(page, south, 'Sign in');
  assert.equal(pathOf(page), '/overview');
  for (const width of [390, 1280]) await checkPages(page, 'de', width);

  // The confirmation after a card payment, built at payment time, in German: its
  // amounts in German form, its date in German order.
  await payByCard(page, south, { card: '4111 1111 1111 1111', amount: '15', button: 'Jetzt bezahlen' });
  assert.equal(pathOf(page), '/purchase');
  const receipt = page.locator('#receipt');
  assert.equal((await page.locator('#receipt-title').innerText()).trim(), 'Zahlung erhalten, vielen Dank');
  const text = await receipt.innerText();
  assert.match(text, /Bezahlter Betrag\s+15,00\u00a0€/);
  assert.match(text, /Neuer Kontostand\s+[\d.]+,\d\d\u00a0€/);
  assert.match(text, /Energie\s+[\d.]+,\d\d kWh/);
  assert.match(text, /Datum\s+\d\d\.\d\d\.\d{4} \d\d:\d\d/);
  assert.deepEqual(await axeViolations(page), [], 'purchase confirmation in German');
  await shot(page, 'purchase-receipt-de-1280');

  // The switcher names each language in its own words and keeps the choice.
  await page.goto('/overview');
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'English' }).click()]);
  assert.equal(pathOf(page), '/overview', 'back on the same page');
  assert.equal(await page.locator('html').getAttribute('lang'), 'en');
  for (const width of [390, 1280]) await checkPages(page, 'en', width);
  assertClean(page);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Sign out' }).click()]);
  await page.close();
  await browser.context.setExtraHTTPHeaders({});
});

test('a browser asking for German gets German, also before signing in', async () => {
  const page = await newPage(browser.context);
  await browser.context.setExtraHTTPHeaders({ 'Accept-Language': 'de-AT,de;q=0.9,en;q=0.5' });
  await page.goto('/');
  assert.equal(await page.locator('html').getAttribute('lang'), 'de');
  assert.deepEqual(await axeViolations(page), []);
  // A refused sign-in is shown in German.
  await page.locator('#login-portal').selectOption(south.portal);
  await page.locator('#login-account').fill(south.account);
  await page.locator('#login-password').fill('wrong-password');
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Anmelden', exact: true }).click()]);
  assert.match(await page.locator('main [role="alert"]').first().innerText(), /Anmeldung fehlgeschlagen/);
  await shot(page, 'landing-de-1280');
  assertClean(page);
  await page.close();
  await browser.context.setExtraHTTPHeaders({});
});
