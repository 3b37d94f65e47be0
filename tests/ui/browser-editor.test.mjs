// The profile editor and the workload item dialog in Debian's Chromium against
// the real command layer (tonvik-harness behind the test host).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, text, waitText } from './support/suite.mjs';

const suite = browserSuite('tonvik-ui-editor-');
const withPage = suite.withPage;

test('an emptied duration reads as a warning with a dash, not as covering', async () => {
  await withPage(async (page) => {
    await page.waitForFunction(() => document.querySelector('[data-key="guidance"]')?.textContent.startsWith('Configured'));
    const duration = page.locator('[data-key="duration"]');
    await duration.fill('');
    assert.equal(await text(page, '[data-key="guidance"]'),
      'Duration warning: this draft is shorter than the recommended stimulus and recovery window. Recommended 5s; configured \u2014s. Generated duration and receiver response still need separate evidence.');
    await duration.fill('5000');
    assert.match(await text(page, '[data-key="guidance"]'), /^Configured duration covers the recommended stimulus and recovery window\. Recommended 5s; configured 5s\. /);
  });
});
