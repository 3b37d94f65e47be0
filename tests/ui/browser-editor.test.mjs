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

// The item dialog is modal: its own error line must carry the reason a save
// was refused, follow the edits and go once the copy is acceptable.
test('item dialog: each refused save shows its current reason in the dialog, cleared when valid', async () => {
  await withPage(async (page) => {
    await page.getByRole('button', { name: 'Workload', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('.draft-card') !== null);
    const dialogLine = '#work-item-dialog-error';
    const inDialog = (key) => page.locator('#work-item-dialog [data-key="' + key + '"]');
    const save = page.locator('#work-item-save');
    const idReason = 'Use a nonempty, unique item ID.';
    const shapeReason = 'Unsupported workload draft profile or replay shape.';

    await page.locator('.draft-card').first().getByRole('button', { name: /^Edit / }).click();
    await page.waitForFunction(() => document.getElementById('work-item-dialog').open);
    // Each step: an edit, then (when asked) Save; the dialog line reads `after`.
    const steps = [
      { key: 'item-id', value: '', save: true, after: idReason },
      { key: 'item-id', value: 'edited-media', save: false, after: '' },
      { key: 'leg-A-port', value: '', save: true, after: shapeReason },
      { key: 'item-id', value: '', save: false, after: idReason },
      { key: 'item-id', value: 'edited-media', save: false, after: shapeReason },
      { key: 'leg-A-port', value: '5004', save: false, after: '' },
    ];
    for (const step of steps) {
      await inDialog(step.key).fill(step.value);
      if (step.save) {
        await save.click();
        assert.equal(await text(page, '#message'), step.after, 'the message line keeps the last refusal too');
      }
      assert.equal(await text(page, dialogLine), step.after, JSON.stringify(step));
      assert.ok(await page.locator('#work-item-dialog').evaluate((d) => d.open));
    }
    await save.click();
    await page.waitForFunction(() => !document.getElementById('work-item-dialog').open);
    assert.equal(await page.locator('.draft-card .item-id').first().textContent(), 'edited-media');

    // A fresh replay dialog: an emptied PTP domain is refused with its reason.
    await page.locator('#wptp').click();
    await page.waitForFunction(() => document.getElementById('work-item-dialog').open);
    assert.equal(await text(page, dialogLine), '');
    await inDialog('replay-domain').fill('');
    await save.click();
    assert.equal(await text(page, dialogLine), shapeReason);
    await inDialog('replay-domain').fill('24');
    assert.equal(await text(page, dialogLine), '');
    await save.click();
    await page.waitForFunction(() => !document.getElementById('work-item-dialog').open);
    const draft = JSON.parse(await page.locator('#wjson-text').inputValue());
    assert.equal(draft.items.at(-1).test.domain, 24);
  });
});
