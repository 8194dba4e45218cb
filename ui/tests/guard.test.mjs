// The page tests rely on their guard: a page that breaks the policy or logs an error fails its test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Harness, POLICY, openMain, stateSnapshot, until } from './harness.mjs';

let h;
before(async () => { h = await Harness.start(); });
after(async () => { await h.stop(); });

test('pages are served under the program\'s policy, and breaking it or logging an error is a fault', async () => {
  assert.ok(POLICY.startsWith("default-src 'self';") && POLICY.includes("script-src 'self'"), POLICY);
  const s = await openMain(h, { state: stateSnapshot(), rows: [] });
  const served = await s.page.evaluate(() => fetch('/index.html').then((r) => r.headers.get('content-security-policy')));
  assert.equal(served, POLICY);

  await s.page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(script);
    const remote = document.createElement('script');
    remote.src = 'https://scripts.example.org/x.js';
    document.body.appendChild(remote);
  });
  await until(() => s.faults.filter((f) => f.startsWith('policy violation: script-src')).length >= 2,
    'two policy violations');
  assert.equal(await s.page.evaluate(() => window.__inlineRan), undefined);
  await s.page.evaluate(() => console.error('chyba stránky'));
  await until(() => s.faults.includes('console error: chyba stránky'), 'the console error');
  // An inline style attribute is allowed by the policy.
  await s.page.evaluate(() => { document.getElementById('state-note').setAttribute('style', 'color: rgb(1, 2, 3)'); });
  assert.equal(await s.page.evaluate(() => getComputedStyle(document.getElementById('state-note')).color),
    'rgb(1, 2, 3)');
  s.faults.length = 0;  // seen; the session may close cleanly now
  await s.close();
});
