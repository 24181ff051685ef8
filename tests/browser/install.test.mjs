// Adding the site to a phone's home screen: each theme's web app manifest and icons,
// while account pages stay out of every cache.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, newPage, assertClean, signIn, signOut, demoAccounts } from './helpers.mjs';

let browser;
before(async () => {
  browser = await openBrowser({ width: 390, height: 844 });
});
after(async () => {
  await browser?.close();
});

const pngSize = (buf) => [buf.readUInt32BE(16), buf.readUInt32BE(20)];

async function checkManifest(page, { name, colour }) {
  const href = await page.locator('link[rel="manifest"]').getAttribute('href');
  assert.ok(href, 'the page links a manifest');
  const reply = await page.request.get(href);
  assert.equal(reply.status(), 200);
  assert.match(reply.headers()['content-type'], /^application\/manifest\+json/);
  const m = await reply.json();
  assert.equal(m.name, name);
  assert.ok(m.short_name && m.short_name.length <= 12, 'a short name fits under an icon');
  assert.equal(m.theme_color, colour);
  assert.equal(await page.locator('meta[name="theme-color"]').getAttribute('content'), colour);
  assert.equal(m.display, 'standalone');
  assert.equal(m.start_url, '/overview');
  for (const want of ['192x192', '512x512']) {
    const icon = m.icons.find((i) => i.sizes === want);
    assert.ok(icon, `an icon of ${want}`);
    const img = await page.request.get(icon.src);
    assert.equal(img.status(), 200, icon.src);
    assert.equal(img.headers()['content-type'], 'image/png');
    assert.deepEqual(pngSize(await img.body()), want.split('x').map(Number), icon.src);
  }
}

test('manifest: each utility installs with its own name, colour and icons', async () => {
  const page = await newPage(browser.context);
  await page.goto('/');
  await checkManifest(page, { name: 'Prepaid Electricity', colour: '#1d4f91' });
  for (const [account, name, colour] of [['100102', 'North Valley Power', '#0b6b47'],
    ['200201', 'Südstrom Energie', '#a63d12']]) {
    await signIn(page, demoAccounts().find((a) => a.account === account));
    await checkManifest(page, { name, colour });
    // Nothing of the account is kept for offline use.
    const overview = await page.request.get('/overview');
    assert.match(overview.headers()['cache-control'], /no-store/);
    await signOut(page);
  }
  assertClean(page);
  await page.close();
});
