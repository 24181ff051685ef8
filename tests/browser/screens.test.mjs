// Every screen: phone, tablet, desktop and 200% zoom (a 1280-pixel window at twice the
// size is 640 CSS pixels wide), in light and dark mode, printed, and with script off.
// Text never squeezes narrower than its words, the tokens show without sideways
// scrolling, the navigation keeps to one row, and axe finds nothing in either mode.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import {
  openBrowser, newPage, assertClean, shot, signIn, pathOf, axeViolations, openAllDetails,
  demoAccounts, screenshotDir,
} from './helpers.mjs';

const who = demoAccounts().slice(1, -1)[0];

const screens = [
  { name: 'phone', width: 390, height: 844 },
  { name: 'tablet', width: 820, height: 1180 },
  { name: 'desktop', width: 1280, height: 900 },
  { name: 'zoom-200', width: 640, height: 450, deviceScaleFactor: 2 },
];

// Elements whose text is set in more lines than it has words: squeezed, as the account
// box was on a tablet (one character per line).
async function squeezed(page, selector) {
  return page.evaluate((sel) => {
    const out = [];
    for (const el of document.querySelectorAll(sel)) {
      const box = el.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      const text = el.innerText.trim();
      if (!text) continue;
      const words = text.split(/\s+/).length;
      const range = document.createRange();
      range.selectNodeContents(el);
      const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      if (tops.size > words) out.push(`${el.tagName.toLowerCase()} "${text.slice(0, 30)}": ${tops.size} lines for ${words} words`);
    }
    return out;
  }, selector);
}

async function layoutProblems(page) {
  const problems = await squeezed(page,
    '.detail-list dt, .detail-list dd, .stat-card dt, .stat-value, main label, main .btn, .receipt-list dt, .receipt-list dd, main h1');
  const { scrollWidth, innerWidth, navRows } = await page.evaluate(() => ({
    scrollWidth: document.documentElement.scrollWidth,
    innerWidth: window.innerWidth,
    // Items share a row when their boxes overlap vertically.
    navRows: [...document.querySelectorAll('.nav-portal > li')].map((li) => li.getBoundingClientRect())
      .reduce((rows, r) => {
        const row = rows.find((o) => r.top < o.bottom && r.bottom > o.top);
        if (!row) rows.push({ top: r.top, bottom: r.bottom });
        return rows;
      }, []).length,
  }));
  if (scrollWidth > innerWidth) problems.push(`the page scrolls sideways: ${scrollWidth} > ${innerWidth}`);
  if (navRows > 1) problems.push(`the navigation takes ${navRows} rows`);
  return problems;
}

// Every token of the table, and its copy button, lies whole inside the window, with no
// sideways scrolling.
async function tokensOffScreen(page, table) {
  return page.evaluate((sel) => [...document.querySelectorAll(`${sel} .sts-token, ${sel} .copy-token`)]
    .filter((t) => t.textContent.trim())
    .filter((t) => {
      const r = t.getBoundingClientRect();
      return r.width === 0 || r.left < 0 || r.right > window.innerWidth + 0.5;
    }).map((t) => t.textContent), table);
}

for (const screen of screens) {
  describe(`screens at ${screen.name} (${screen.width} px)`, () => {
    let browser;
    let page;
    before(async () => {
      browser = await openBrowser(screen);
      page = await newPage(browser.context);
      await signIn(page, who);
      assert.equal(pathOf(page), '/overview');
    });
    after(async () => { await browser?.close(); });

    for (const [name, url, table] of [['overview', '/overview', '#recent-transactions'],
      ['history', '/history', '#transactions-table'], ['purchase', '/purchase', null]]) {
      test(`${name}: nothing squeezed, tokens on screen, no violations in light and dark mode`, async () => {
        for (const colorScheme of ['light', 'dark']) {
          await page.emulateMedia({ colorScheme });
          await page.goto(url);
          assert.deepEqual(await layoutProblems(page), [], `${name} ${colorScheme}`);
          if (table) {
            assert.ok(await page.locator(`${table} .sts-token`).count() > 0, 'the table has tokens');
            assert.deepEqual(await tokensOffScreen(page, table), [], `tokens off screen, ${colorScheme}`);
          }
          await shot(page, `screens-${name}-${screen.name}-${colorScheme}`);
          await openAllDetails(page);
          assert.deepEqual(await axeViolations(page), [], `axe on ${name}, ${screen.name}, ${colorScheme}`);
        }
        await page.emulateMedia({ colorScheme: 'light' });
        assertClean(page);
      });
    }
  });
}

describe('print, script off, page weight', () => {
  let browser;
  let page;
  before(async () => {
    browser = await openBrowser({ width: 1280, height: 900 });
    page = await newPage(browser.context);
  });
  after(async () => { await browser?.close(); });

  test('the overview on a cold load: bytes and requests, as sent and uncompressed', async () => {
    await signIn(page, who);
    // A new profile with the sign-in cookie only: its cache is empty.
    async function coldLoad(extraHTTPHeaders) {
      const fresh = await openBrowser({ width: 1280, height: 900, extraHTTPHeaders });
      try {
        await fresh.context.addCookies(await browser.context.cookies());
        const p = await newPage(fresh.context);
        const sizes = [];
        const encodings = new Set();
        // The manifest and its icons are fetched whenever the browser gets to them, not
        // as part of the page: left out, so both loads count the same requests.
        const installMetadata = /\/(manifest\.webmanifest|icon-\d+\.png)$/;
        p.on('requestfinished', (r) => installMetadata.test(new URL(r.url()).pathname) || sizes.push((async () => {
          const s = await r.sizes();
          const coding = (await r.response())?.headers()['content-encoding'];
          if (coding) encodings.add(coding);
          return s.responseBodySize + s.responseHeadersSize;
        })()));
        await p.goto('/overview', { waitUntil: 'networkidle' });
        const bytes = (await Promise.all(sizes)).reduce((a, b) => a + b, 0);
        assertClean(p);
        return { bytes, requests: sizes.length, encodings: [...encodings] };
      } finally {
        await fresh.close();
      }
    }
    const plain = await coldLoad({ 'Accept-Encoding': 'identity' });
    const sent = await coldLoad();
    console.log(`# overview cold load without compression: ${plain.bytes} bytes in ${plain.requests} requests`);
    console.log(`# overview cold load: ${sent.bytes} bytes in ${sent.requests} requests (${sent.encodings.join(', ')})`);
    assert.deepEqual(plain.encodings, [], 'identity asked for, nothing encoded');
    assert.ok(sent.encodings.length > 0, 'the browser\'s own Accept-Encoding gets encoded answers');
    assert.equal(sent.requests, plain.requests);
    assert.ok(sent.bytes < plain.bytes / 2, `compressed ${sent.bytes} against ${plain.bytes}`);
  });

  test('overview and history print whole: no navigation or forms, token and reference columns', async () => {
    for (const [name, url] of [['overview', '/overview'], ['history', '/history']]) {
      await page.goto(url);
      await page.emulateMedia({ media: 'print' });
      const shown = await page.evaluate(() => {
        const visible = (el) => !!el && getComputedStyle(el).display !== 'none' && el.getBoundingClientRect().width > 0;
        const heads = [...document.querySelectorAll('main th')].filter(visible).map((th) => th.textContent.trim());
        return {
          nav: visible(document.querySelector('.nav-portal')),
          forms: [...document.querySelectorAll('main form')].filter(visible).length,
          buttons: [...document.querySelectorAll('main .btn')].filter(visible).length,
          charts: [...document.querySelectorAll('.chart-box')].filter(visible).length,
          heads,
        };
      });
      assert.equal(shown.nav, false, `${name}: no navigation`);
      assert.equal(shown.forms, 0, `${name}: no forms`);
      assert.equal(shown.buttons, 0, `${name}: no buttons`);
      assert.equal(shown.charts, 0, `${name}: no chart to clip`);
      assert.ok(shown.heads.includes('Token'), `${name}: the token column prints`);
      if (name === 'history') assert.ok(shown.heads.includes('Reference'), 'the reference column prints');
      for (const format of ['A4', 'Letter']) {
        const pdf = path.join(screenshotDir, `print-${name}-${format}.pdf`);
        fs.mkdirSync(screenshotDir, { recursive: true });
        await page.pdf({ path: pdf, format, printBackground: true });
        execFileSync('pdftoppm', ['-png', '-r', '50', pdf, path.join(screenshotDir, `print-${name}-${format}`)]);
        assert.ok(fs.readdirSync(screenshotDir).some((f) => f.startsWith(`print-${name}-${format}-`) && f.endsWith('.png')));
      }
      await page.emulateMedia({ media: 'screen' });
    }
    assertClean(page);
  });

  test('without script no chart box shows and the figures do', async () => {
    const off = await openBrowser({ width: 390, height: 844, javaScriptEnabled: false });
    try {
      const p = await newPage(off.context);
      await signIn(p, who);
      assert.equal(pathOf(p), '/overview');
      assert.equal(await p.locator('.chart-box:visible').count(), 0, 'no empty chart box');
      assert.equal(await p.locator('#usage-table').isVisible(), true, 'the daily figures show');
      await shot(p, 'screens-overview-no-script');
    } finally {
      await off.close();
    }
  });
});
