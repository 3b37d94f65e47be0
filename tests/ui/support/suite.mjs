// One Chromium and one data directory per test file; each test gets a page
// served by a fresh harness and fails on any page error, console error or
// policy violation.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startHost } from './host.mjs';
import { launchBrowser, openPage } from './browser.mjs';

export function browserSuite(prefix) {
  const suite = { browser: null, dataDir: null };
  before(async () => {
    suite.browser = await launchBrowser();
    suite.dataDir = await mkdtemp(path.join(os.tmpdir(), prefix));
  });
  after(async () => {
    await suite.browser?.close();
    if (suite.dataDir) await rm(suite.dataDir, { recursive: true, force: true });
  });
  // Options are the test host's; `env` adds to the data directory's variable.
  suite.withPage = async (fn, options = {}) => {
    const env = { TONVIK_TEST_DATA_DIR: suite.dataDir, ...(options.env || {}) };
    const host = await startHost({ ...options, env });
    const opened = await openPage(suite.browser.context, host.url);
    try {
      await fn(opened.page, host);
      assert.deepEqual(await opened.problems(), []);
    } finally {
      await opened.page.close();
      await host.close();
    }
  };
  return suite;
}

export const text = (page, selector) => page.locator(selector).textContent();

// Waits until the element's text equals `expected` (a string) or matches it
// (a RegExp); a timeout names what the element and the message line read.
export async function waitText(page, selector, expected, timeout = 30000) {
  const want = expected instanceof RegExp ? { source: expected.source, flags: expected.flags } : { exact: expected };
  try {
    await page.waitForFunction(({ selector, want }) => {
      const e = document.querySelector(selector);
      if (!e) return false;
      return 'exact' in want ? e.textContent === want.exact : new RegExp(want.source, want.flags).test(e.textContent);
    }, { selector, want }, { timeout });
  } catch (err) {
    const now = await text(page, selector).catch(() => null);
    const message = await text(page, '#message').catch(() => null);
    throw new Error(selector + ' never read ' + expected + '; it reads ' + JSON.stringify(now) +
      '; message line ' + JSON.stringify(message));
  }
  return text(page, selector);
}

// Names what holds focus ("body", "#" + id, or the accessible name); given a
// name, whether it is that one.
function focusName(expected) {
  const a = document.activeElement;
  const name = !a || a === document.body ? 'body' : a.id ? '#' + a.id : a.getAttribute('aria-label') || a.textContent;
  return expected === undefined ? name : name === expected;
}

// What holds focus once it is `expected`, or after a few seconds without.
export async function settledFocus(page, expected) {
  await page.waitForFunction(focusName, expected, { timeout: 5000 }).catch(() => {});
  return page.evaluate(focusName);
}
