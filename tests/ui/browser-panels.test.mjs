// The SDP, SAP and pooled panels and the results view in Debian's Chromium
// against the real command layer (tonvik-harness behind the test host).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startHost } from './support/host.mjs';
import { openPage } from './support/browser.mjs';
import { browserSuite, settledFocus, text, waitText } from './support/suite.mjs';

const suite = browserSuite('tonvik-ui-panels-');
const withPage = suite.withPage;
// Optional: a folder for screenshots of the finished states.
const shots = process.env.TONVIK_UI_SCREENSHOTS || '';

// The default draft on loopback with the given duration; leg B off unless asked.
async function loopbackDraft(page, { duration, port, legB = false }) {
  await page.waitForFunction(() => document.querySelector('[data-key="duration"]') !== null);
  await waitText(page, '#execution-status', /^Single test:/);
  await page.getByRole('button', { name: 'Use local loopback self-check' }).click();
  const legBox = page.locator('[data-key="leg-B-enabled"]');
  if ((await legBox.isChecked()) !== legB) await legBox.setChecked(legB);
  if (port) await page.locator('[data-key="leg-A-port"]').fill(String(port));
  // The default legacy fault window (1–3 s) must fit a shorter run.
  for (const leg of ['A', 'B']) {
    const end = page.locator(`[data-key="leg-${leg}-fault_end_ms"]`);
    await end.evaluate((e) => { for (let d = e.closest('details'); d; d = d.parentElement.closest('details')) d.open = true; });
    await end.fill('0');
    await page.locator(`[data-key="leg-${leg}-fault_start_ms"]`).fill('0');
  }
  await page.locator('[data-key="duration"]').fill(String(duration));
  await page.locator('[data-key="duration"]').blur();
}

async function shot(page, name) {
  if (shots) await page.screenshot({ path: path.join(shots, name + '.png'), fullPage: true });
}

test('results of a verified loopback run of 1,000 packets, and its export', async () => {
  await withPage(async (page) => {
    await loopbackDraft(page, { duration: 1000 });
    await page.locator('#verify-output').check();
    await page.locator('#start').click();
    await waitText(page, '#status', /^Completed$/);
    // The analysis settles after the sender; export waits for it.
    await page.waitForFunction(() => !document.getElementById('export').disabled, null, { timeout: 30000 });
    // A stalled host ends the run at its duration with fewer packets.
    const packets = /^([\d,]+) \/ 1,000$/.exec(await text(page, '#packets'));
    assert.ok(packets, await text(page, '#packets'));
    const generated = Number(packets[1].replace(/,/g, ''));
    assert.ok(generated > 500 && generated <= 1000, String(generated));
    assert.match(await text(page, '#elapsed'), /^\d+\.\d\d s$/);
    const meters = await page.locator('#meters .meter').evaluateAll((rows) => rows.map((r) => ({
      label: r.children[0].textContent, text: r.children[2].textContent, width: r.children[1].firstChild.style.width,
    })));
    assert.ok(meters.length >= 1);
    meters.forEach((m, i) => {
      assert.equal(m.label, 'CH ' + (i + 1));
      assert.equal(m.text, '-21.0 / -18.0 dB');
      assert.ok(Math.abs(parseFloat(m.width) - (39 / 60) * 100) < 0.2, m.width);
    });

    // The waveform: teal points only inside the band of a -18 dBFS signal around y 70.
    const band = await page.evaluate(() => {
      const c = document.getElementById('wave');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let top = Infinity;
      let bottom = -Infinity;
      let count = 0;
      for (let y = 0; y < c.height; y++) {
        for (let x = 0; x < c.width; x++) {
          const i = (y * c.width + x) * 4;
          if (d[i + 3] > 200 && d[i] < 40 && d[i + 1] > 100 && d[i + 2] > 100) { top = Math.min(top, y); bottom = Math.max(bottom, y); count++; }
        }
      }
      return { top, bottom, count };
    });
    const amplitude = 65 * Math.pow(10, -18 / 20);
    assert.ok(band.count > 100, JSON.stringify(band));
    assert.ok(band.top >= 70 - amplitude - 3 && band.bottom <= 70 + amplitude + 3, JSON.stringify(band));
    assert.ok(band.bottom - band.top > amplitude, JSON.stringify(band));

    const summary = await text(page, '#result-summary');
    assert.match(summary, new RegExp('^Single test: complete\\. ' + generated + ' generated packets; ' + generated +
      ' UDP datagrams submitted; 0 UDP submission errors\\. Sender timing: \\d+ missed deadlines; \\d+ pacing resyncs\\. ' +
      'Deliberate injected faults are separate\\. 0 pre-send validation errors\\. Analysis finished\\. ' +
      'Not received-media or receiver pass/fail evidence\\.$'));
    assert.equal(await text(page, '#validation'), 'Encoded packets decoded and checked before faults: ' + generated + ' · validation errors: 0');
    assert.match(await text(page, '#run-recipe'), new RegExp('^Executed recipe tone · configured 1000 ms / generated ' + generated + ' ms / recommended \\d+ ms\\. '));
    const figures = await page.locator('#media-results .result-block .figure-value').allTextContents();
    const lines = await Promise.all(['state', 'channels', 'repetition', 'health'].map((k) => text(page, '#analytics-' + k)));
    // Queue drops on a stalled host restart the loudness gates; a measured
    // segment shows momentary loudness and a true peak near the -18 dBFS level.
    if (/^measured · stereo_left_right · /.test(lines[0])) {
      assert.match(figures[0], /^-\d+\.\d$/, 'momentary loudness after 1 s');
      assert.match(figures[4], /^-1[78]\.\d$/, 'true peak near -18 dBTP');
    } else {
      assert.match(lines[0], /^(warming_up|below_measurement_floor_or_silence) · /, lines[0]);
    }
    assert.match(lines[3], /^Analysis ends at media frame \d+; lag \d+ frames; \d+ queue-dropped packets \/ \d+ continuity resets \/ \d+ discarded tail frames\. Analysis finished\.$/);
    assert.equal(await text(page, '#export-readiness'), 'Ready to export single-test JSON, including any reported errors. Export readiness is not a test pass.');
    await shot(page, 'verified-run');

    await page.locator('#export').click();
    const message = await waitText(page, '#message', /^Exported single-test JSON to /);
    const file = message.slice('Exported single-test JSON to '.length);
    assert.equal(path.dirname(file), suite.dataDir);
    const exported = JSON.parse(await readFile(file, 'utf8'));
    assert.deepEqual(Object.keys(exported), ['profile', 'recipe', 'recipe_duration_evidence', 'result']);
    assert.equal(exported.result.generated_packets, generated);
    assert.equal(exported.result.analysis.finished, true);
  });
});

// ffmpeg reads the saved SDP and receives the stream it describes.
function startFfmpeg(sdpFile, out) {
  const child = spawn('ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-protocol_whitelist', 'file,udp,rtp',
    '-i', sdpFile, '-t', '20', '-f', 's32le', '-y', out], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const done = new Promise((resolve) => child.on('exit', (code) => resolve({ code, stderr })));
  return { child, done };
}

test('SDP view, copy and save: the clipboard holds the saved bytes, and ffmpeg receives with the saved file', async () => {
  await withPage(async (page, host) => {
    const origin = new URL(host.url).origin;
    await suite.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
    const port = 20000 + Math.floor(Math.random() * 20000) * 2;
    await loopbackDraft(page, { duration: 2000, port });
    await page.locator('#sdp-panel summary').click();
    assert.equal(await text(page, '#sdp-context'), 'No description loaded for this selection.');
    await page.locator('#sdp-view').click();
    await waitText(page, '#sdp-status', /^SDP ready\. /);
    assert.match(await text(page, '#sdp-context'), /^Configured draft — not a run · leg A · Stereo reference — leg A · session \d+ \/ version \d+\. Software-paced sender clock; /);
    const shown = await page.locator('#sdp-text').inputValue();
    assert.ok(!shown.includes('\r'), 'a text area shows LF only');
    await page.locator('#sdp-copy').click();
    await waitText(page, '#sdp-status', /^Selected SDP copied\. /);
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.ok(copied.includes('\r\n'), 'the copy keeps CR LF');
    assert.equal(copied.replace(/\r\n/g, '\n'), shown);
    await shot(page, 'sdp-shown');

    await page.locator('#sdp-save').click();
    const status = await waitText(page, '#sdp-status', /^Saved selected SDP to /);
    const file = status.slice('Saved selected SDP to '.length, status.indexOf('. Native app-data file'));
    assert.match(path.basename(file), /^tonvik-configured-leg-a-\d+-v\d+-export-\d+\.sdp$/);
    const bytes = await readFile(file, 'utf8');
    assert.equal(bytes, copied);

    // Editing the draft clears the view.
    await page.locator('[data-key="name"]').fill('Stereo reference edited');
    assert.equal(await text(page, '#sdp-status'), 'Selection changed. View SDP again before copying or saving.');
    await page.locator('[data-key="name"]').fill('Stereo reference');

    const out = path.join(suite.dataDir, 'ffmpeg-' + port + '.raw');
    const ffmpeg = startFfmpeg(file, out);
    try {
      await new Promise((r) => setTimeout(r, 1500));
      await page.locator('#start').click();
      await waitText(page, '#status', /^Completed$/, 30000);
      // ffmpeg stops after its read time; end it early once the stream is over.
      await new Promise((r) => setTimeout(r, 1000));
      ffmpeg.child.kill('SIGINT');
      const { stderr } = await ffmpeg.done;
      const size = (await stat(out)).size;
      // 2,000 ms of 48 kHz stereo, 4 bytes per sample once decoded; the first
      // packets may go to ffmpeg's probing.
      assert.ok(size > 48000 * 2 * 4, 'received ' + size + ' bytes; ' + stderr);
      assert.equal(size % 8, 0);
    } finally {
      ffmpeg.child.kill('SIGKILL');
    }
  });
});

test('pooled run of three items: build, validate, start, finish and export', async () => {
  await withPage(async (page) => {
    await loopbackDraft(page, { duration: 300 });
    await page.locator('#pooled-mode').click();
    await page.locator('#pool-panel summary').first().click();
    await page.getByLabel('Copies').fill('3');
    await page.locator('#pool-build').click();
    assert.equal(await text(page, '#message'), 'Built 3 pooled draft items, with explicit SSRC/port increments. External authorization is off; review targets before authorizing and validating. No traffic started.');
    assert.ok(await page.locator('#pool-start').isDisabled());
    await page.getByLabel('TX workers').fill('2');
    await page.locator('#pool-validate').click();
    await waitText(page, '#pool-validation', /^Current draft validated\. /);
    assert.ok(await page.locator('#pool-start').isEnabled());
    await page.locator('#pool-start').click();
    await waitText(page, '#pool-status', /^Pooled run (active|finished)/);
    const finished = await waitText(page, '#pool-status', /^Pooled run finished/, 60000);
    assert.equal(finished, 'Pooled run finished. Completion is not receiver success.');
    assert.equal(await text(page, '#pool-page'), 'Items 1–3 of 3');
    const states = await page.locator('#pool-table tbody tr td:nth-child(2)').allTextContents();
    assert.deepEqual(states, ['Finished', 'Finished', 'Finished']);
    // A stalled host ends each item at its duration with fewer packets.
    const generated = (await page.locator('#pool-table tbody tr td:nth-child(3)').allTextContents()).map((cell) => {
      const m = /^(\d+) \/ 300$/.exec(cell);
      assert.ok(m && Number(m[1]) > 0 && Number(m[1]) <= 300, cell);
      return Number(m[1]);
    });
    const total = generated.reduce((a, b) => a + b, 0);
    const submitted = await page.locator('#pool-table tbody tr td:nth-child(4)').allTextContents();
    assert.deepEqual(submitted, generated.map((n) => n + ' submitted · 0 errors'));
    assert.match(await text(page, '#pool-summary'), new RegExp('^3 streams · 2 TX workers / 0 analysis workers · Generation-only; verification not requested · \\d+\\.\\d\\ds session/collection wall time \\(not active TX duration\\) · ' +
      total + ' generated packets / ' + total + ' UDP submissions · 0 submit errors / 0 pre-send errors · 0 stale rows · Timing diagnostics not collected( \\(not supported by the native side\\))? · '));
    await page.getByRole('button', { name: 'Inspect stream-2' }).click();
    await waitText(page, '#pool-selected', /"id": "stream-2"/);
    await shot(page, 'pool-finished');

    await page.locator('#pool-export').click();
    const message = await waitText(page, '#message', /^(Exported pooled JSON|Earlier pooled export)/);
    assert.match(message, /^Exported pooled JSON: /, 'a frame caused only by the export does not make it "earlier"');
    const file = message.slice('Exported pooled JSON: '.length);
    assert.match(path.basename(file), /^pool-result-\d+\.json$/);
    const report = JSON.parse(await readFile(file, 'utf8'));
    assert.deepEqual(Object.keys(report), ['actual_tx_workers', 'actual_analysis_workers', 'workload', 'options', 'elapsed_ms', 'items', 'worker_errors', 'evidence']);
    assert.deepEqual(report.items.map((i) => i.id), ['stream-1', 'stream-2', 'stream-3']);
  });
});

// Inspect is disabled while its command runs, which drops keyboard focus;
// it comes back to the same button once that is enabled again.
test('pooled table: after Enter on Inspect, focus returns to that Inspect button', async () => {
  await withPage(async (page, host) => {
    await loopbackDraft(page, { duration: 200 });
    await page.locator('#pooled-mode').click();
    await page.locator('#pool-panel summary').first().click();
    await page.getByLabel('Copies').fill('2');
    await page.locator('#pool-build').click();
    await page.locator('#pool-validate').click();
    await waitText(page, '#pool-validation', /^Current draft validated\. /);
    await page.locator('#pool-start').click();
    await waitText(page, '#pool-status', /^Pooled run finished/, 60000);
    for (const id of ['stream-2', 'stream-1']) {
      const inspect = page.getByRole('button', { name: 'Inspect ' + id });
      await inspect.evaluate((b) => {
        window.__disabledOnce = false;
        new MutationObserver(() => { if (b.disabled) window.__disabledOnce = true; }).observe(b, { attributes: true });
      });
      await inspect.press('Enter');
      await waitText(page, '#pool-selected', new RegExp('"id": "' + id + '"'));
      assert.equal(await settledFocus(page, 'Inspect ' + id), 'Inspect ' + id);
      assert.ok(await page.evaluate(() => window.__disabledOnce), 'Inspect was disabled while its command ran');
      assert.ok(await inspect.isEnabled());
    }
    assert.deepEqual(host.log.filter((l) => l.cmd === 'pool_select').map((l) => l.args), [{ id: 'stream-2' }, { id: 'stream-1' }]);
  });
});

test('SAP panel: eligibility messages and withdrawal on draft edits', async () => {
  await withPage(async (page, host) => {
    await loopbackDraft(page, { duration: 1000 });
    await waitText(page, '#sap-state', /^SAP disabled\. Native owner source: none; 0 configured sessions, 0 matching media legs reported transmitting\.$/);
    const ineligible = 'Every advertised leg requires an explicitly authorized physical NIC and multicast 239.255.0.0/16, excluding 239.255.255.0/24. Mixed ineligible sets are refused, not partly advertised. Native NIC checks and complete-set validation remain authoritative.';
    assert.equal(await text(page, '#sap-readiness'), ineligible);
    assert.ok(await page.locator('#sap-enable').isDisabled());
    await page.locator('#sap-scope').selectOption('leg');
    await page.locator('#sap-leg').selectOption('1');
    assert.match(await text(page, '#sap-readiness'), /^Enable at least one selected media leg first\. /);
    assert.equal(await text(page, '#sap-enable'), 'Enable SAP for selected leg');
    await page.locator('#sap-scope').selectOption('workload');
    assert.match(await text(page, '#sap-readiness'), /^Apply the workload and wait for matching native applied state\. /);
    // With SAP off, each draft edit withdraws once.
    const before = host.log.filter((l) => l.cmd === 'sap_set_disable').length;
    await page.locator('[data-key="name"]').fill('Edited');
    await page.waitForFunction(() => !document.getElementById('sap-disable').disabled);
    const after = host.log.filter((l) => l.cmd === 'sap_set_disable').length;
    assert.ok(after > before);
    assert.equal(await text(page, '#sap-disable'), 'Disable all SAP');
    assert.ok(!host.log.some((l) => l.cmd === 'sap_enable' || l.cmd === 'sap_set_enable'));
  });
});

test('results of an applied workload: whole workload, a media item and a replay item', async () => {
  await withPage(async (page) => {
    await loopbackDraft(page, { duration: 400 });
    await page.locator('#workload-mode').click();
    await page.locator('#wadd-draft').click();
    await page.locator('#wptp').click();
    // The replay item opens in the item dialog; keep it as it is.
    await page.locator('#work-item-cancel').click();
    // Keep only the two items added here, under known ids.
    const json = JSON.parse(await page.locator('#wjson-text').inputValue());
    const media = json.items.filter((i) => i.test.kind === 'media').pop();
    const replay = json.items.filter((i) => i.test.kind === 'ptp-replay').pop();
    json.items = [{ ...media, id: 'stream-1' }, { ...replay, id: 'ptp-1' }];
    await page.locator('#wjson-text').evaluate((e) => { e.closest('details').open = true; });
    await page.locator('#wjson-text').fill(JSON.stringify(json, null, 2));
    await page.locator('#wjson').click();
    await waitText(page, '#message', /^JSON loaded into draft only\./);
    await page.locator('#wconfigure').click();
    await waitText(page, '#message', /^Workload validated and applied\./);
    await page.locator('#wall').click();
    await waitText(page, '#result-summary', /^Whole workload: 0 running, 0 ready or scheduled, 2 completed, 0 cancelled, 0 failed\. Not receiver delivery evidence\.$/, 30000);
    assert.equal(await page.locator('#result-scope').inputValue(), 'workload');
    assert.ok(await page.locator('#media-results').isHidden());
    assert.match(await text(page, '#nonmedia-result'), /^Generation-only; verification not requested · 1 configured media streams · 2 configured \/ 2 generated channels · /);
    assert.ok(await page.locator('#export').isHidden());
    assert.ok(await page.locator('#wexport').isVisible());

    await page.locator('#result-scope').selectOption('item:ptp-1');
    assert.match(await text(page, '#nonmedia-result'), /^Offline PTP observer replay · domain 127 · sync-gap · \d+ matched pairs · \d+ pending pairs · \d+ peers · \d+ sequence gaps · replay interarrival \d+ ns · wire mapping reason \S+\. Synthetic replay only: no network capture\/transmission or lock measurement\.$/);
    assert.equal(await text(page, '#result-summary'), 'Workload item ptp-1: completed. Offline PTP observer replay only; no live clock-lock measurement.');
    assert.equal(await text(page, '#status'), 'completed');

    await page.locator('#result-scope').selectOption('item:stream-1');
    assert.ok(await page.locator('#media-results').isVisible());
    assert.match(await text(page, '#result-summary'), /^Workload item stream-1: complete\. \d+ generated packets; /);
    assert.match(await text(page, '#result-context'), /^Applied workload item: stream-1 · completed\. Inspection does not edit any draft\.$/);
    assert.match(await text(page, '#run-recipe'), /^Executed recipe tone · configured 400 ms \/ generated \d+ ms /);

    // "View applied SDP" describes the applied item, not the draft.
    await page.getByRole('button', { name: 'View applied SDP of stream-1' }).click();
    await waitText(page, '#sdp-status', /^SDP ready\. /);
    assert.match(await text(page, '#sdp-context'), /^Applied workload item stream-1 — configured native profile, not a run · leg A · /);
    assert.equal(await page.locator('#sdp-item').inputValue(), 'stream-1');
    assert.match(await page.locator('#sdp-text').inputValue(), /^v=0\n/);

    // Inspecting one item still exports the whole workload.
    assert.equal(await text(page, '#export-readiness'), 'Ready to export the whole workload, including every applied item and any reported failures. Export readiness is not a test pass.');
    await page.locator('#wexport').click();
    const message = await waitText(page, '#message', /^Exported whole-workload JSON to /);
    const file = message.slice('Exported whole-workload JSON to '.length);
    assert.match(path.basename(file), /^workload-result-\d+\.json$/);
    const exported = JSON.parse(await readFile(file, 'utf8'));
    assert.deepEqual(Object.keys(exported), ['verification_enabled', 'workload', 'elapsed_ms', 'items', 'totals', 'evidence']);
    assert.deepEqual(exported.items.map((i) => i.id), ['stream-1', 'ptp-1']);
  });
});

test('SAP: an Enable superseded by Disable before dispatch is never sent', async () => {
  // A saved profile that passes the page's eligibility checks. Its NIC does not
  // exist, so even a dispatched Enable could not announce anything.
  const profileDir = await mkdtemp(path.join(os.tmpdir(), 'tonvik-ui-sap-'));
  try {
    const host0 = await startHost({ env: { TONVIK_TEST_DATA_DIR: profileDir } });
    const profile = (await host0.call('defaults')).ok;
    await host0.close();
    profile.allow_external = true;
    profile.legs[0].interface = { id: 'os-name:tonvik-none0|link:none', local_ip: '10.255.254.2' };
    profile.legs[0].destination_mode = 'multicast';
    profile.legs[0].destination_ip = '239.255.10.10';
    await writeFile(path.join(profileDir, 'profile.json'), JSON.stringify(profile, null, 2));

    const host = await startHost({ env: { TONVIK_TEST_DATA_DIR: profileDir } });
    const opened = await openPage(suite.browser.context, host.url);
    const page = opened.page;
    try {
      await waitText(page, '#execution-status', /^Single test:/);
      await page.locator('#load').click();
      await waitText(page, '#message', /^Saved profile loaded/);
      await page.waitForFunction(() => !document.getElementById('sap-enable').disabled);
      assert.match(await text(page, '#sap-readiness'), /^Enable describes only the selected single-test scope, not the workload\. /);
      await page.evaluate(() => {
        document.getElementById('sap-enable').click();
        document.getElementById('sap-disable').click();
      });
      await waitText(page, '#sap-state', /^SAP disabled\. /);
      await page.waitForFunction(() => !document.getElementById('sap-disable').disabled);
      assert.ok(!host.log.some((l) => l.cmd === 'sap_set_enable' || l.cmd === 'sap_enable'), JSON.stringify(host.log.map((l) => l.cmd)));
      assert.ok(host.log.some((l) => l.cmd === 'sap_set_disable'));
      assert.deepEqual(await opened.problems(), []);
    } finally {
      await page.close();
      await host.close();
    }
  } finally {
    await rm(profileDir, { recursive: true, force: true });
  }
});
