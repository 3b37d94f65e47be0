// The profile editor and the workload item dialog in Debian's Chromium against
// the real command layer (tonvik-harness behind the test host).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, settledFocus, text, waitText } from './support/suite.mjs';

const suite = browserSuite('tonvik-ui-editor-');
const withPage = suite.withPage;

test('an emptied duration reads as a warning with a dash, not as covering', async () => {
  await withPage(async (page) => {
    await page.waitForFunction(() => document.querySelector('[data-key="guidance"]')?.textContent.startsWith('Configured'));
    const duration = page.locator('[data-key="duration"]');
    await duration.fill('');
    assert.equal(await text(page, '[data-key="guidance"]'),
      'Duration warning: this draft is shorter than the recommended stimulus and recovery window. Recommended 5s; configured \u2014. Generated duration and receiver response still need separate evidence.');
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
    // The saved item's card was rebuilt; focus goes to its Edit button.
    assert.equal(await settledFocus(page, 'Edit edited-media'), 'Edit edited-media');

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

// A delayed Load answer rebuilds the draft cards while the item dialog is open:
// Cancel gives focus to the rebuilt Edit button of the same item, or to the
// cards when that item is gone.
test('item dialog: Cancel after the cards were rebuilt returns focus to the rebuilt Edit button or the cards', async () => {
  let slow = false;
  await withPage(async (page) => {
    await page.waitForFunction(() => document.querySelector('[data-key="name"]') !== null);
    await page.getByRole('button', { name: 'Use local loopback self-check' }).click();
    await page.getByRole('button', { name: 'Workload', exact: true }).click();
    // Saving validates the workload; the default items have no destinations.
    while ((await page.locator('.draft-card').count()) > 0) {
      await page.locator('.draft-card').first().getByRole('button', { name: /^Remove / }).click();
    }
    await page.locator('#wadd-draft').click();
    await page.locator('#wsave').click();
    await waitText(page, '#message', /^Saved workload \/.+/);
    await page.locator('#wadd-draft').click();
    assert.deepEqual(await page.locator('.draft-card .item-id').allTextContents(), ['stream-1', 'stream-2']);

    slow = true;
    const cases = [
      { item: 'stream-2', after: '#wcards' }, // not in the saved workload
      { item: 'stream-1', after: 'Edit stream-1' },
    ];
    for (const c of cases) {
      await page.locator('#wload').click();
      const old = await page.getByRole('button', { name: 'Edit ' + c.item }).elementHandle();
      await old.press('Enter');
      await page.waitForFunction(() => document.getElementById('work-item-dialog').open);
      // The answer arrives while the dialog is open and rebuilds the cards.
      await page.waitForFunction((e) => !e.isConnected, old);
      assert.equal(await text(page, '#message'), 'Saved workload loaded into draft with its network targets. Review and Apply before Run.');
      assert.ok(await page.locator('#work-item-dialog').evaluate((d) => d.open));
      await page.locator('#work-item-cancel').press('Enter');
      assert.equal(await settledFocus(page, c.after), c.after, c.item);
    }
    assert.deepEqual(await page.locator('.draft-card .item-id').allTextContents(), ['stream-1']);
  }, { delay: (cmd) => (slow && cmd === 'workload_load' ? 1500 : 0) });
});
