// The page in Debian's Chromium against the real command layer: the test
// host serves desktop/ui and hands every bridge call to tonvik-harness.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startHost } from './support/host.mjs';
import { openPage } from './support/browser.mjs';
import { browserSuite, text, waitText } from './support/suite.mjs';

const suite = browserSuite('tonvik-ui-data-');
const withPage = suite.withPage;

// Runs send to a port of their own, away from other tests' loopback receivers.
const PORT = String(20000 + (process.pid % 20000));
const loopbackWithOwnPort = async (page) => {
  await page.getByRole('button', { name: 'Use local loopback self-check' }).click();
  await page.locator('[data-key="leg-A-port"]').fill(PORT);
};

const IDLE = 'Single test: idle · Workload: 0 running / 0 ready or scheduled · Pooled: idle';

test('start-up order, the default draft and the loopback self-check', async () => {
  await withPage(async (page, host) => {
    await page.waitForFunction(() => document.querySelector('#profile-editor input') !== null);
    await page.waitForFunction(() => document.querySelector('[data-key="leg-A-nic"]')?.options.length > 1);
    const cmds = host.log.map((l) => l.cmd);
    assert.deepEqual(cmds.slice(0, 3), ['defaults', 'workload_default', 'update_status']);
    assert.ok(cmds.indexOf('interfaces') > 2);
    for (const l of host.log) {
      if (['defaults', 'workload_default', 'update_status', 'interfaces', 'stop'].includes(l.cmd)) {
        assert.equal(l.args, undefined, l.cmd + ' is sent without an argument object');
      }
    }
    assert.ok(cmds.indexOf('observe_state') > cmds.indexOf('defaults'));
    await page.waitForFunction((idle) => document.getElementById('execution-status').textContent === idle, IDLE);
    assert.equal(await page.title(), 'Tonvik ST 2110-30/31 Test Generator');
    assert.equal(await text(page, '#single-readiness'),
      'Set a destination IPv4 for each enabled leg, or explicitly choose a local loopback self-check.');
    assert.ok(await page.locator('#start').isDisabled());
    assert.equal(await text(page, '#update-status'), '');
    await page.getByRole('button', { name: 'Use local loopback self-check' }).click();
    assert.equal(await page.locator('[data-key="leg-A-destination"]').inputValue(), '127.0.0.1');
    assert.match(await text(page, '#single-readiness'), /^Target selected\./);
    assert.ok(await page.locator('#start').isEnabled());
    // Unicast mode with a multicast address is refused before anything is sent.
    await page.locator('[data-key="leg-A-destination"]').fill('239.1.1.1');
    assert.equal(await text(page, '#single-readiness'), 'Destination address must match Unicast or Multicast mode.');
    assert.ok(await page.locator('#start').isDisabled());
  });
});

test('recipe guidance sets the recommended duration unless the duration was edited', async () => {
  await withPage(async (page, host) => {
    await page.waitForFunction(() => document.querySelector('[data-key="recipe"]') !== null);
    await page.locator('[data-key="recipe"]').selectOption({ label: 'Silence → tone' });
    await page.waitForFunction(() => document.querySelector('[data-key="duration"]').value === '16000');
    assert.match(await text(page, '[data-key="guidance"]'), /^Configured duration covers the recommended stimulus and recovery window\. Recommended 16s; configured 16s\./);
    await page.locator('[data-key="duration"]').fill('4000');
    assert.match(await text(page, '[data-key="guidance"]'), /^Duration warning: .* Recommended 16s; configured 4s\./);
    assert.ok(host.log.some((l) => l.cmd === 'recipe_info' && l.args.id === 'silence'));
  });
});

test('a duration typed while the recipe answer is pending is kept', async () => {
  let slow = false;
  await withPage(async (page) => {
    await page.waitForFunction(() => document.querySelector('[data-key="guidance"]')?.textContent.startsWith('Configured'));
    slow = true;
    await page.locator('[data-key="recipe"]').selectOption({ label: 'Silence → tone' });
    await page.locator('[data-key="duration"]').fill('7000');
    await page.waitForFunction(() => document.querySelector('[data-key="guidance"]').textContent.startsWith('Duration warning'),
      null, { timeout: 10000 });
    assert.equal(await page.locator('[data-key="duration"]').inputValue(), '7000');
    assert.match(await text(page, '[data-key="guidance"]'), /Recommended 16s; configured 7s\./);
  }, { delay: (cmd) => (slow && cmd === 'recipe_info' ? 1500 : 0) });
});

test('workload draft: hostile id stays text, eight items at most, dialog closes on Escape', async () => {
  await withPage(async (page, host) => {
    await page.waitForFunction(() => document.querySelector('#profile-editor input') !== null);
    await page.getByRole('button', { name: 'Workload', exact: true }).click();
    assert.equal(await page.locator('#workload-mode').getAttribute('aria-pressed'), 'true');
    const hostile = '<img src=x onerror="window.__pwned=1">';
    const profile = (await host.call('defaults')).ok;
    const draft = { name: 'Hostile', mode: 'manual', items: [{ id: hostile, start_ms: 0, test: { kind: 'media', profile } }] };
    await page.getByText('Advanced workload JSON').click();
    await page.locator('#wjson-text').fill(JSON.stringify(draft));
    await page.locator('#wjson').click();
    await waitText(page, '#message', 'JSON loaded into draft only. Review and Apply before running.');
    assert.equal(await page.locator('.draft-card .item-id').first().textContent(), hostile);
    assert.equal(await page.locator('#workload-panel img').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // Nine items in JSON are refused and the draft stays.
    const nine = { ...draft, items: Array.from({ length: 9 }, (_, i) => ({ ...draft.items[0], id: 'x' + i })) };
    await page.locator('#wjson-text').fill(JSON.stringify(nine));
    await page.locator('#wjson').click();
    await waitText(page, '#message', 'Unsupported workload draft shape.');
    assert.equal(await page.locator('.draft-card').count(), draft.items.length);

    // Fill to eight with replay items; the ninth cannot be added.
    await page.getByRole('button', { name: 'Single test', exact: true }).click();
    await page.getByRole('button', { name: 'Use local loopback self-check' }).click();
    await page.getByRole('button', { name: 'Workload', exact: true }).click();
    while ((await page.locator('.draft-card').count()) < 8) {
      await page.locator('#wadd-draft').click();
    }
    assert.ok(await page.locator('#wadd-draft').isDisabled());
    assert.ok(await page.locator('#wptp').isDisabled());
    assert.ok(await page.locator('#wadd').isDisabled());

    // The dialog edits a copy; Escape closes it and gives focus back.
    const edit = page.locator('.draft-card').nth(1).getByRole('button', { name: /^Edit / });
    await edit.focus();
    await edit.press('Enter');
    await page.waitForFunction(() => document.getElementById('work-item-dialog').open);
    await page.locator('[data-key="item-id"]').fill(hostile);
    await page.locator('#work-item-save').click();
    assert.equal(await text(page, '#work-item-dialog-error'), 'Use a nonempty, unique item ID.');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('work-item-dialog').open);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Edit');
    assert.equal(await page.evaluate(() => document.activeElement.closest('.draft-card') === document.querySelectorAll('.draft-card')[1]), true);
  });
});

test('a verified loopback run ends Completed; Start then Stop ends Cancelled', async () => {
  await withPage(async (page, host) => {
    await page.waitForFunction((idle) => document.getElementById('execution-status').textContent === idle, IDLE);
    await loopbackWithOwnPort(page);
    await page.locator('[data-key="duration"]').fill('3000');
    await page.locator('#verify-output').check();
    await page.locator('#start').click();
    // While sending, the draft is read-only and Load and Start are unavailable.
    await page.waitForFunction(() => document.getElementById('execution-status').textContent.startsWith('Single test: sending'));
    assert.ok(await page.locator('#profile-editor fieldset.profile-form').evaluate((f) => f.disabled));
    assert.ok(await page.locator('#load').isDisabled());
    assert.ok(await page.locator('#start').isDisabled());
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Completed', null, { timeout: 30000 });
    assert.ok(!(await page.locator('#profile-editor fieldset.profile-form').evaluate((f) => f.disabled)));
    assert.equal(await text(page, '#message'), 'Single test requested for the selected target. Native state reports actual execution.');
    assert.match(await text(page, '#events'), /Run completed/);
    const start = host.log.find((l) => l.cmd === 'start');
    assert.equal(start.args.verifyOutput, true);
    assert.equal(start.args.profile.legs[0].destination_ip, '127.0.0.1');
    assert.equal(start.args.profile.legs[0].port, Number(PORT));

    await page.locator('[data-key="duration"]').fill('20000');
    await page.locator('#start').click();
    await page.locator('#stop').click();
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Cancelled', null, { timeout: 30000 });
    const order = host.log.map((l) => l.cmd).filter((c) => c === 'start' || c === 'stop');
    assert.deepEqual(order, ['start', 'start', 'stop']);
    assert.match(await text(page, '#events'), /Cancelled/);
    await page.waitForFunction((idle) => document.getElementById('execution-status').textContent.startsWith('Single test: stopped'), IDLE);
  });
});

test('workload flow: add items, Apply, Run, items complete; manual becomes concurrent', async () => {
  await withPage(async (page, host) => {
    await page.waitForFunction((idle) => document.getElementById('execution-status').textContent === idle, IDLE);
    await loopbackWithOwnPort(page);
    await page.locator('[data-key="duration"]').fill('3000');
    await page.getByRole('button', { name: 'Workload', exact: true }).click();
    // Start from an empty draft, then add one media item and one replay item.
    while ((await page.locator('.draft-card').count()) > 0) {
      await page.locator('.draft-card').first().getByRole('button', { name: /^Remove / }).click();
    }
    await waitText(page, '#wreadiness', 'Add 1–8 workload items.');
    await page.locator('#wadd-draft').click();
    await waitText(page, '#message', 'Single-test draft copied unchanged. Review SSRC/target conflicts; Apply is separate.');
    await page.locator('#wptp').click();
    await page.waitForFunction(() => document.getElementById('work-item-dialog').open);
    await page.locator('#work-item-cancel').click();
    assert.deepEqual(await page.locator('.draft-card .item-id').allTextContents(), ['stream-1', 'ptp-1']);
    await page.locator('#wverify-output').check();
    await waitText(page, '#wreadiness', 'Draft differs from the applied workload. Apply before Run.');
    assert.ok(await page.locator('#wall').isDisabled());

    await page.locator('#wconfigure').click();
    await waitText(page, '#message', 'Workload validated and applied. Run remains a separate action.');
    await page.waitForFunction(() => document.querySelectorAll('#wtable-body tr').length === 2);
    await waitText(page, '#wreadiness', 'Applied workload matches this draft. Output verification is enabled for media items. Run uses the selected scheduling mode.');
    const configure = host.log.find((l) => l.cmd === 'workload_configure');
    assert.equal(configure.args.verifyOutput, true);
    assert.equal(configure.args.workload.mode, 'manual');

    await page.locator('#wall').click();
    await waitText(page, '#message', 'Workload requested. Native per-item state reports actual starts; Stop workload cancels scheduled items too.');
    const run = host.log.find((l) => l.cmd === 'workload_action');
    assert.deepEqual(run.args, { action: 'all', id: null });
    await page.waitForFunction(() => {
      const cells = [...document.querySelectorAll('#wtable-body tr td:first-child')].map((c) => c.textContent);
      return cells.length === 2 && cells.every((c) => c.includes(' · completed · '));
    }, null, { timeout: 30000 });
    // The draft followed the native mode change, so it still matches.
    assert.equal(await page.locator('#wmode').inputValue(), 'concurrent');
    await waitText(page, '#wreadiness', 'Applied workload matches this draft. Output verification is enabled for media items. Run uses the selected scheduling mode.');
    assert.match(await text(page, '#execution-status'), /Workload: 0 running \/ 0 ready or scheduled/);
    assert.match(await text(page, '#wtotals'), /^Explicit output verification · /);
    const media = await page.locator('#wtable-body tr').first().locator('td').nth(2).textContent();
    assert.match(media, /^generated [1-9][0-9]* · submitted [1-9]/);
    const replay = await page.locator('#wtable-body tr').nth(1).locator('td').nth(2).textContent();
    assert.match(replay, /pairs · .* gaps \(offline, not lock\)/);
  });
});

test('layout at the window size and at the minimum size; screenshots', async () => {
  const dir = process.env.TONVIK_SCREENSHOT_DIR;
  await withPage(async (page) => {
    await page.waitForFunction(() => document.querySelector('#profile-editor input') !== null);
    const columns = () => page.evaluate(() => {
      const setup = document.querySelector('.setup-pane').getBoundingClientRect();
      const results = document.getElementById('results-panel').getBoundingClientRect();
      return {
        side: results.left >= setup.right - 1,
        overflow: document.documentElement.scrollWidth > window.innerWidth,
      };
    });
    assert.deepEqual(await columns(), { side: true, overflow: false });
    if (dir) await page.screenshot({ path: path.join(dir, 'page-1180x800.png') });
    await page.setViewportSize({ width: 900, height: 680 });
    assert.deepEqual(await columns(), { side: false, overflow: false });
    if (dir) await page.screenshot({ path: path.join(dir, 'page-900x680.png') });
    // The execution bar stays pinned while the page scrolls.
    await page.evaluate(() => window.scrollTo(0, 1500));
    const top = await page.evaluate(() => document.querySelector('.execution-bar').getBoundingClientRect().top);
    assert.equal(top, 0);
    // Pooled mode: one column and no results pane.
    await page.setViewportSize({ width: 1180, height: 800 });
    await page.getByRole('button', { name: 'Pooled scale', exact: true }).click();
    assert.ok(await page.locator('#results-panel').isHidden());
    assert.ok(await page.locator('#single-panel').isHidden());
    assert.ok(await page.locator('#pool-panel').isVisible());
  });
});

test('save and load: profile and workload drafts keep their network targets', async () => {
  const own = await mkdtemp(path.join(os.tmpdir(), 'tonvik-ui-files-'));
  try {
    await withPage(async (page) => {
      await page.waitForFunction(() => document.querySelector('[data-key="name"]') !== null);
      await page.locator('#load').click();
      await waitText(page, '#message', 'No such file or directory (os error 2)');
      await page.getByRole('button', { name: 'Use local loopback self-check' }).click();
      await page.locator('[data-key="name"]').fill('Saved <b>one</b>');
      await page.locator('#save').click();
      await page.waitForFunction(() => /^Saved profile \/.+/.test(document.getElementById('message').textContent));
      await page.locator('[data-key="name"]').fill('Edited');
      await page.locator('[data-key="leg-A-destination"]').fill('');
      await page.locator('#load').click();
      await waitText(page, '#message', 'Saved profile loaded with its explicit network selections. Review before Start.');
      assert.equal(await page.locator('[data-key="name"]').inputValue(), 'Saved <b>one</b>');
      assert.equal(await page.locator('[data-key="leg-A-destination"]').inputValue(), '127.0.0.1');
      assert.match(await text(page, '#single-readiness'), /^Target selected\./);

      await page.getByRole('button', { name: 'Workload', exact: true }).click();
      // The default items have no destinations; saving validates the workload.
      while ((await page.locator('.draft-card').count()) > 0) {
        await page.locator('.draft-card').first().getByRole('button', { name: /^Remove / }).click();
      }
      await page.locator('#wadd-draft').click();
      await page.locator('#wptp').click();
      await page.locator('#work-item-cancel').click();
      const count = await page.locator('.draft-card').count();
      await page.locator('#wsave').click();
      await page.waitForFunction(() => /^Saved workload \/.+/.test(document.getElementById('message').textContent));
      await page.locator('.draft-card').first().getByRole('button', { name: /^Remove / }).click();
      assert.equal(await page.locator('.draft-card').count(), count - 1);
      await page.locator('#wload').click();
      await waitText(page, '#message', 'Saved workload loaded into draft with its network targets. Review and Apply before Run.');
      assert.equal(await page.locator('.draft-card').count(), count);
    }, { env: { TONVIK_TEST_DATA_DIR: own } });
  } finally {
    await rm(own, { recursive: true, force: true });
  }
});

test('profile editor: encoding, source binding, presets and the fault limit', async () => {
  await withPage(async (page) => {
    await page.waitForFunction(() => document.querySelector('[data-key="leg-A-nic"]')?.options.length > 1);
    await page.getByRole('button', { name: 'Use local loopback self-check' }).click();
    const value = (key) => page.locator(`[data-key="${key}"]`).inputValue();

    // AM824 forces 1 ms packets and a supported channel count.
    await page.locator('[data-key="channels"]').fill('8');
    await page.locator('[data-key="format"]').selectOption({ label: 'AM824' });
    assert.equal(await value('channels'), '2');
    assert.deepEqual(await page.locator('[data-key="frames"] option').allTextContents(), ['1 ms · 48 frames']);
    assert.deepEqual(await page.locator('[data-key="channels"]').evaluate((i) => [i.min, i.max, i.step]), ['2', '6', '2']);
    await page.locator('[data-key="channels"]').fill('8');
    await waitText(page, '#single-readiness', 'AM824 PCM requires 1 ms packets and 2, 4 or 6 channels.');
    await page.locator('[data-key="channels"]').fill('');
    await waitText(page, '#single-readiness', 'Unsupported profile draft shape; load a valid profile before Start.');
    await page.locator('[data-key="format"]').selectOption({ label: 'L24' });
    await page.locator('[data-key="channels"]').fill('2');
    assert.equal((await page.locator('[data-key="frames"] option').count()), 4);

    // Switching the source binding keeps the address and never picks an adapter.
    await page.locator('[data-key="leg-A-binding"]').selectOption({ label: 'Explicit source IPv4 · no NIC guarantee' });
    assert.equal(await value('leg-A-source'), '127.0.0.1');
    await page.locator('[data-key="leg-A-binding"]').selectOption({ label: 'Named NIC / loopback' });
    const selected = await page.locator('[data-key="leg-A-nic"]').evaluate((s) => s.options[s.selectedIndex].textContent);
    assert.equal(selected, 'Unselected · 127.0.0.1 · unavailable; refresh/reselect');
    await waitText(page, '#single-readiness', 'Select a transmit NIC and a valid local IPv4 address.');
    await page.locator('[data-key="leg-A-nic"]').selectOption({ label: 'lo · 127.0.0.1 · up' });
    assert.match(await text(page, '#single-readiness'), /^Target selected\./);

    // Presets replace the scheduled faults and set the duration.
    await page.getByText('3 · Optional scheduled impairments').click();
    await page.getByRole('button', { name: 'Fault sequence' }).click();
    assert.equal(await page.locator('.fault-row').count(), 5);
    assert.equal(await value('duration'), '5000');
    assert.deepEqual(await page.locator('.fault-row [data-key="fault-kind"]').evaluateAll((ss) => ss.map((s) => s.options[s.selectedIndex].textContent)),
      ['burst-loss', 'delay', 'reorder', 'sequence-offset', 'timestamp-offset']);
    await page.getByRole('button', { name: 'A interruption (requires B enabled)' }).click();
    assert.equal(await page.locator('.fault-row').count(), 1);
    assert.equal(await page.locator('.fault-row [data-key="fault-start_packet"]').inputValue(), '1000');
    await page.locator('.fault-row').getByRole('button', { name: 'Remove fault' }).click();
    assert.equal(await page.locator('.fault-row').count(), 0);
    const add = page.getByRole('button', { name: 'Add fault' });
    for (let i = 0; i < 64; i += 1) await add.click();
    assert.equal(await page.locator('.fault-row').count(), 64);
    assert.ok(await add.isDisabled());
  });
});

test('update bar: nothing at start-up, unavailable without a network', async () => {
  await withPage(async (page, host) => {
    await page.waitForFunction(() => document.querySelector('#profile-editor input') !== null);
    assert.ok(host.log.some((l) => l.cmd === 'update_status'));
    assert.equal(await text(page, '#update-status'), '');
    await page.locator('#check-updates').click();
    assert.ok(await page.locator('#check-updates').isDisabled(), 'disabled while the check runs');
    await waitText(page, '#update-status', 'Update information is unavailable. Try again later.');
    assert.ok(await page.locator('#check-updates').isEnabled());
    assert.equal(host.log.filter((l) => l.cmd === 'check_for_updates').length, 1);
  }, { isolate: true, delay: (cmd) => (cmd === 'check_for_updates' ? 1000 : 0) });
});

test('update bar: a newer release from the start-up check, its event and the button', async () => {
  // The address comes from the network: it must show as text, never as markup.
  const url = 'https://releases.tonvik.invalid/downloads/<b>9</b>';
  const release = { state: 'update_available', latest_version: '9.0.0', download_url: url };
  const line = 'Generator 9.0.0 is available. Downloads: ' + url;
  const clear = (page) => page.evaluate(() => { document.getElementById('update-status').textContent = ''; });
  await withPage(async (page, host) => {
    await waitText(page, '#update-status', line);
    assert.equal(await page.locator('#update-status b').count(), 0);
    // A check the page did not ask for reaches it only through the event.
    await clear(page);
    const answer = await host.call('check_for_updates');
    assert.deepEqual(answer.ok, { ...release, current_version: '0.1.1-beta.20261126.update1' });
    await waitText(page, '#update-status', line);
    await clear(page);
    await page.locator('#check-updates').click();
    await waitText(page, '#update-status', line);
  }, { env: { TONVIK_HARNESS_UPDATE: JSON.stringify(release) } });
});

test('update bar: an up-to-date release is shown only after the button', async () => {
  const current = { state: 'current', latest_version: '0.1.1-beta.20261126.update1', download_url: null };
  await withPage(async (page, host) => {
    await page.waitForFunction(() => document.querySelector('#profile-editor input') !== null);
    assert.ok(host.log.some((l) => l.cmd === 'update_status'));
    assert.equal(await text(page, '#update-status'), '');
    await page.locator('#check-updates').click();
    await waitText(page, '#update-status', 'Generator 0.1.1-beta.20261126.update1 is up to date.');
  }, { env: { TONVIK_HARNESS_UPDATE: JSON.stringify(current) } });
});

test('without the bridge the page says so and sends nothing', async () => {
  const host = await startHost({ env: { TONVIK_TEST_DATA_DIR: suite.dataDir } });
  const empty = (route) => route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body: '' });
  await suite.browser.context.route('**/__test__/bridge.js', empty);
  try {
    const opened = await openPage(suite.browser.context, host.url);
    await waitText(opened.page, '#message', 'Native bridge unavailable; this page only works inside the application window.');
    assert.equal(await text(opened.page, '#execution-status'), 'Waiting for native state');
    assert.deepEqual(host.log, []);
    assert.deepEqual(await opened.problems(), []);
    await opened.page.close();
  } finally {
    await suite.browser.context.unroute('**/__test__/bridge.js', empty);
    await host.close();
  }
});

test('hiding the page retires the subscription; showing it subscribes once', async () => {
  await withPage(async (page, host) => {
    await page.waitForFunction((idle) => document.getElementById('execution-status').textContent === idle, IDLE);
    const count = (cmd) => host.log.filter((l) => l.cmd === cmd).length;
    const settle = async () => {
      // Until the last call is an acknowledgement of a frame, or nothing moves.
      for (let i = 0; i < 50 && host.log.at(-1).cmd !== 'acknowledge_state'; i += 1) await new Promise((r) => setTimeout(r, 100));
      await new Promise((r) => setTimeout(r, 300));
    };
    await settle();
    const before = { observe: count('observe_state'), unobserve: count('unobserve_state'), ack: count('acknowledge_state') };
    const setVisibility = (state) => page.evaluate((v) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => v });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
    await setVisibility('hidden');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(count('unobserve_state') - before.unobserve, 1);
    assert.equal(count('observe_state') - before.observe, 0);
    await setVisibility('visible');
    await settle();
    const cmds = host.log.map((l) => l.cmd).join(' ');
    assert.equal(count('observe_state') - before.observe, 1, cmds);
    assert.equal(count('unobserve_state') - before.unobserve, 1, cmds);
    // The new subscriber gets a full frame even though nothing changed.
    assert.equal(count('acknowledge_state') - before.ack, 1, cmds);
    assert.equal(await text(page, '#execution-status'), IDLE);
  });
});

test('before the first single test the results pane shows the cleared media block', async () => {
  await withPage(async (page) => {
    await page.waitForFunction((idle) => document.getElementById('execution-status').textContent === idle, IDLE);
    assert.equal(await page.locator('#result-scope').inputValue(), 'single');
    assert.ok(await page.locator('#media-results').isVisible());
    assert.ok(await page.locator('#nonmedia-result').isHidden());
    assert.equal(await text(page, '#status'), 'Ready');
    assert.equal(await text(page, '#result-summary'), 'No single-test result yet.');
    const shown = await page.evaluate(() => {
      const t = (id) => document.getElementById(id).textContent;
      return {
        figures: ['packets', 'elapsed', 'late', 'resync'].map(t),
        meters: document.querySelectorAll('#meters .meter').length,
        analytics: [...document.querySelectorAll('#media-results .result-block .figure-value')].map((e) => e.textContent),
        state: t('analytics-state'),
        legs: [...document.querySelectorAll('.leg-result p')].map((e) => e.textContent),
        events: t('events'),
      };
    });
    assert.deepEqual(shown, {
      figures: ['0', '0.00 s', '—', '0'],
      meters: 0,
      analytics: ['—', '—', '—', '—', '—'],
      state: 'Awaiting generated PCM for this selection.',
      legs: ['No media result for this selection.', 'No media result for this selection.'],
      events: 'No media result for this selection.',
    });
    // The waveform canvas is there, empty.
    assert.ok(await page.locator('#wave').isVisible());
    const painted = await page.evaluate(() => {
      const c = document.getElementById('wave');
      return c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v !== 0);
    });
    assert.equal(painted, false);
  });
});

test('exports warn that the display may have changed only when the exported result did', async () => {
  // The host holds each export's answer back, so frames of the running tests
  // reach the page between the request and the answer.
  const HOLD = 800;
  let hold = HOLD;
  const held = (cmd) => (cmd === 'export_result' || cmd === 'workload_export' ? hold : 0);
  await withPage(async (page, host) => {
    const exportHeld = async (button, during) => {
      await page.evaluate(() => { document.getElementById('message').textContent = ''; });
      const from = host.log.length;
      await page.locator(button).click();
      if (during) await during();
      const message = await waitText(page, '#message', /^(Exported|Earlier) /);
      const sent = host.log.slice(from);
      const request = sent.find((l) => l.cmd === 'export_result' || l.cmd === 'workload_export');
      const frames = sent.filter((l) => l.cmd === 'acknowledge_state' && l.at > request.at && l.at < request.at + hold).length;
      return { message, frames };
    };
    const exported = (kind) => new RegExp('^Exported ' + kind + ' JSON to /');
    const earlier = (kind) => new RegExp('^Earlier ' + kind + ' export request completed: /.+\\. ' +
      'Displayed results may have changed; verify the JSON contents\\.$');

    await page.waitForFunction((idle) => document.getElementById('execution-status').textContent === idle, IDLE);
    await loopbackWithOwnPort(page);
    await page.locator('[data-key="duration"]').fill('3000');
    await page.locator('#start').click();
    await waitText(page, '#status', 'Completed');
    await page.waitForFunction(() => !document.getElementById('export').disabled);
    const finished = await text(page, '#result-summary');
    assert.equal((await text(page, '#results-panel')).split('Monotonic software pacing').length - 1, 1);

    // A workload of one long item runs beside the finished single result.
    await page.locator('[data-key="duration"]').fill('60000');
    await page.getByRole('button', { name: 'Workload', exact: true }).click();
    while ((await page.locator('.draft-card').count()) > 0) {
      await page.locator('.draft-card').first().getByRole('button', { name: /^Remove / }).click();
    }
    await page.locator('#wadd-draft').click();
    await page.locator('#wconfigure').click();
    await waitText(page, '#message', 'Workload validated and applied. Run remains a separate action.');
    await page.locator('#wall').click();
    await waitText(page, '#execution-status', /Workload: 1 running /);
    await page.locator('#result-scope').selectOption('single');
    for (let i = 0; i < 6; i += 1) {
      const { message, frames } = await exportHeld('#export');
      assert.match(message, exported('single-test'), 'export ' + (i + 1));
      assert.ok(frames > 0, 'frames arrived during export ' + (i + 1));
    }
    assert.equal(await text(page, '#result-summary'), finished);

    // A finished workload exported while a single test runs: only the
    // workload session's clock moves.
    await page.locator('#wstop').click();
    await waitText(page, '#execution-status', /Workload: 0 running \/ 0 ready/);
    await page.getByRole('button', { name: 'Single test', exact: true }).click();
    await page.locator('#start').click();
    await waitText(page, '#execution-status', /^Single test: sending/);
    await page.locator('#result-scope').selectOption('workload');
    await page.waitForFunction(() => !document.getElementById('wexport').disabled);
    for (let i = 0; i < 3; i += 1) {
      const { message, frames } = await exportHeld('#wexport');
      assert.match(message, exported('whole-workload'), 'workload export ' + (i + 1));
      assert.ok(frames > 0, 'frames arrived during workload export ' + (i + 1));
    }

    await page.locator('#stop').click();
    await waitText(page, '#execution-status', /^Single test: stopped · /);

    // The workload runs again before the answer: the file holds the earlier run.
    hold = 3000;
    await page.getByRole('button', { name: 'Workload', exact: true }).click();
    await page.waitForFunction(() => !document.getElementById('wall').disabled);
    const rerun = await exportHeld('#wexport', () => page.locator('#wall').click());
    assert.match(rerun.message, earlier('whole-workload'));
    await page.locator('#wstop').click();
    await waitText(page, '#execution-status', /^Single test: stopped · Workload: 0 running \/ 0 ready/);

    // A new single test starts before the answer: the file holds the stopped one.
    await page.getByRole('button', { name: 'Single test', exact: true }).click();
    await page.locator('#result-scope').selectOption('single');
    await page.locator('[data-key="duration"]').fill('3000');
    await page.waitForFunction(() => !document.getElementById('export').disabled);
    const restarted = await exportHeld('#export', () => page.locator('#start').click());
    assert.match(restarted.message, earlier('single-test'));
    const file = restarted.message.slice('Earlier single-test export request completed: '.length, restarted.message.indexOf('. Displayed'));
    const result = JSON.parse(await readFile(file, 'utf8')).result;
    assert.equal(result.cancelled, true);
    await waitText(page, '#status', 'Completed');
  }, { hold: held });
});
