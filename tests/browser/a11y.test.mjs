// Accessibility of every page a customer can reach, on a desktop, a tablet and a phone
// screen and at 200% zoom:
// no axe-core violation of the WCAG 2.0-2.2 A and AA rules, and a keyboard user sees
// where focus is on every stop of the Tab order.
//
// To cover another page or state, add a row to `states`: `path` to open it, or `setup`
// to reach it (it gets the page and the signed-in customer and leaves the page in the
// state, asserting that it got there). Rows with `signedIn` run once per portal, since
// each portal has its own theme; a row with `account` runs once, signed in as that
// sample account; the others run signed out with the default theme.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openBrowser, newPage, assertClean, shot, signIn, signOut, alerts, notices, pathOf,
  payByCard, axeViolations, openAllDetails, tabStops, demoAccounts,
} from './helpers.mjs';

// One customer per portal. The first account of the data file and the last (whose
// password the reset test changes) are left to the other tests: the failed sign-in
// here counts against the account's sign-in attempts.
const customers = [];
for (const a of demoAccounts().slice(1, -1)) {
  if (!customers.some((c) => c.portal === a.portal)) customers.push(a);
}

const states = [
  { name: 'landing', path: '/' },
  {
    name: 'landing after a failed sign-in',
    async setup(page, who) {
      await signIn(page, { ...who, password: `${who.password}-wrong` });
      assert.deepEqual(await alerts(page), ['Authentication failed, possibly incorrect username or password']);
    },
  },
  { name: 'help', path: '/help' },
  { name: 'overview', signedIn: true, path: '/overview' },
  {
    name: 'overview after a refused voucher',
    signedIn: true,
    async setup(page) {
      await page.goto('/overview');
      await page.locator('#voucher-number').fill('1234567890123456');
      await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Redeem voucher' }).click()]);
      assert.equal((await alerts(page)).length, 1, 'the refusal is shown');
    },
  },
  {
    name: 'overview with low credit',
    account: '100102',
    async setup(page) {
      await page.goto('/overview');
      assert.equal(await page.locator('#low-credit').isVisible(), true, 'the warning shows');
    },
  },
  {
    name: 'overview with no credit',
    account: '200202',
    async setup(page) {
      await page.goto('/overview');
      assert.equal(await page.locator('#no-credit').isVisible(), true, 'the panel shows');
    },
  },
  {
    name: 'overview, monthly usage',
    signedIn: true,
    async setup(page) {
      await page.goto('/overview');
      await page.getByRole('button', { name: 'Monthly' }).click();
      assert.equal(await page.locator('#usage-monthly').isVisible(), true, 'the monthly view shows');
      assert.equal(await page.locator('#usage-daily').isVisible(), false, 'in place of the daily one');
    },
  },
  { name: 'history', signedIn: true, path: '/history' },
  {
    name: 'settings after saving contacts',
    signedIn: true,
    async setup(page) {
      await page.goto('/settings');
      await page.locator('#email-2').fill(`a11y-${Date.now() % 100000}@example.com`);
      await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Save contact details' }).click()]);
      assert.deepEqual(await notices(page), ['Account updated successfully']);
    },
  },
  { name: 'purchase', signedIn: true, path: '/purchase' },
  {
    name: 'purchase after a payment',
    signedIn: true,
    // The low-credit account never pays here, so that it stays low on every screen.
    only: (who) => who.account !== '100102',
    async setup(page, who) {
      await payByCard(page, who, { card: '4111111111111111', amount: '5.00' });
      assert.equal(pathOf(page), '/purchase');
      assert.deepEqual(await alerts(page), [], 'the payment is accepted');
    },
  },
  {
    name: 'purchase after a declined card',
    signedIn: true,
    async setup(page, who) {
      await payByCard(page, who, { card: '4000000000000002', amount: '5.00' });
      assert.equal((await alerts(page)).length, 1, 'the refusal is shown');
    },
  },
  { name: 'help', signedIn: true, path: '/help' },
];

const screens = [
  { name: 'desktop', width: 1280, height: 900 },
  { name: 'tablet', width: 820, height: 1180 },
  { name: 'phone', width: 390, height: 844 },
  // A 1280-pixel window at 200% zoom: 640 CSS pixels wide.
  { name: 'zoom-200', width: 640, height: 450, deviceScaleFactor: 2 },
];

// The checks on the page as it stands, with every <details> opened so that what it
// hides is checked too.
async function checkPage(page, label) {
  await openAllDetails(page);
  assert.deepEqual(await axeViolations(page), [], `axe violations on ${label}`);

  const stops = await tabStops(page);
  assert.ok(stops.length > 0, 'the page has keyboard stops');
  assert.match(stops[0].name, /Skip to main content/, 'the first stop skips to the content');
  assert.deepEqual(stops.filter((s) => !s.shown).map((s) => s.name), [], `stops without a visible focus on ${label}`);
  assert.deepEqual(stops.filter((s) => !s.onScreen).map((s) => s.name), [], `stops hidden while focused on ${label}`);
}

for (const screen of screens) {
  describe(`accessibility on a ${screen.name} screen`, () => {
    let browser;
    let page;
    let signedInAs = null;

    // Brings the shared page to the session the row needs.
    async function become(who) {
      if (signedInAs && signedInAs !== who) {
        await page.goto('/help');
        await signOut(page);
        signedInAs = null;
      }
      if (who && !signedInAs) {
        await signIn(page, who);
        assert.equal(pathOf(page), '/overview', `${who.portal}/${who.account} signs in`);
        signedInAs = who;
      }
    }

    before(async () => {
      assert.ok(customers.length >= 2, 'the demo data has a spare account in two portals');
      browser = await openBrowser(screen);
      page = await newPage(browser.context);
      // Without transitions a focus style is complete when it is read.
      await page.emulateMedia({ reducedMotion: 'reduce' });
    });
    after(async () => {
      await browser?.close();
    });

    const runs = states.flatMap((state) => {
      if (state.account) {
        const who = demoAccounts().find((a) => a.account === state.account);
        return [{ state, who, label: `${state.name} (${state.account})` }];
      }
      if (state.signedIn) {
        return customers.filter((who) => !state.only || state.only(who))
          .map((who) => ({ state, who, label: `${state.name} (${who.portal})` }));
      }
      return [{ state, who: null, label: `${state.name} (signed out)` }];
    });
    for (const { state, who, label } of runs) {
      test(label, async () => {
        if (state.account) assert.ok(who, `sample account ${state.account} is in the demo data`);
        await become(who);
        if (state.setup) await state.setup(page, who ?? customers[0]);
        else await page.goto(state.path);
        await checkPage(page, `${label}, ${screen.name}`);
        assertClean(page);
      });
    }

    test('the usage table opens from the keyboard and holds the charted days', async () => {
      await become(customers[0]);
      await page.goto('/overview');
      const summary = page.locator('details:has(#usage-table) > summary');
      assert.equal(await page.locator('#usage-table').isVisible(), false, 'the table starts folded');
      for (let i = 0; i < 200 && !await summary.evaluate((s) => s === document.activeElement); i++) {
        await page.keyboard.press('Tab');
      }
      assert.equal(await summary.evaluate((s) => s === document.activeElement), true, 'Tab reaches the summary');
      await page.keyboard.press('Enter');
      assert.equal(await page.locator('#usage-table').isVisible(), true, 'Enter unfolds the table');
      const rows = await page.locator('#usage-table tbody tr').count();
      const points = await page.evaluate(
        () => window.Chart.getChart(document.getElementById('usage-canvas')).data.labels.length);
      assert.ok(rows > 0, 'the table has rows');
      assert.equal(rows, points, 'one row per charted day');
      assert.equal(await page.locator('#usage-canvas').getAttribute('aria-describedby'), 'usage-table');
      await shot(page, `usage-table-${screen.name}`);
      assertClean(page);
    });
  });
}
