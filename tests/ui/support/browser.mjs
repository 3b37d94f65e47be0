// Debian's Chromium under playwright-core, one fresh profile per launch.
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.TONVIK_CHROMIUM || '/usr/bin/chromium';

export async function launchBrowser() {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'tonvik-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1180, height: 800 },
    locale: 'en-US',
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page and records everything that must not happen: page errors,
// console errors and security-policy violations.
export async function openPage(context, url) {
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console error: ' + m.text());
  });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push(e.violatedDirective + ' ' + e.blockedURI);
    });
  });
  await page.goto(url);
  return {
    page,
    async problems() {
      const violations = await page.evaluate(() => window.__violations).catch(() => []);
      return problems.concat(violations.map((v) => 'policy violation: ' + v));
    },
  };
}
