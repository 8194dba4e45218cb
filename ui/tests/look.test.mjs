// How the pages look: every view in the light and the dark palette, kept as screenshots for a person to
// look at, with pixel probes of the colours that carry meaning, and the style rules the pages rely on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import {
  Harness, SHOTS_DIR, T0, hex, near, openMain, recordingRow, stateSnapshot, wavDataUrl,
} from './harness.mjs';

let h;
before(async () => { h = await Harness.start(); });
after(async () => {
  await h.stop();
  console.log('screenshots in ' + SHOTS_DIR);
});

const PALETTES = {
  light: { bg: '#f6f7f9', card: '#ffffff', accent: '#2f6feb', rec: '#e5484d', ok: '#1f9254', warn: '#a86400',
    danger: '#c02c34' },
  dark: { bg: '#16191d', card: '#1e2227', accent: '#4c8dff', rec: '#ff5a5f', ok: '#4ad187', warn: '#f5a524',
    danger: '#ff6b6b' },
};

const ROWS = [
  recordingRow({ id: 'a', state: 'published', title_hint: 'Týdenní porada obchodního týmu a plán na další čtvrtletí',
    web_url: 'https://zapisy.example.org/m/42', uploaded_at: 1, published_at: 2 }),
  recordingRow({ id: 'b', state: 'failed', title_hint: null, last_error: 'server error 500 (internal)',
    started_at_ms: T0 - 86400000, duration_ms: 240000, file_size: 524288 }),
  recordingRow({ id: 'c', state: 'uploading', title_hint: 'Meet – klient Novák' }),
  recordingRow({ id: 'd', state: 'deleted', title_hint: 'Stará schůzka', file_path: null }),
];

async function boxOf(s, selector) {
  return s.page.locator(selector).first().boundingBox();
}

async function pixelAt(s, png, selector, dx, dy) {
  const box = await boxOf(s, selector);
  const [colour] = await s.pixels(png, [[Math.round(box.x + dx), Math.round(box.y + dy)]]);
  return colour;
}

// Whether text or fill in the colour `colour` is drawn somewhere inside the element.
async function drawnIn(s, png, selector, colour, tolerance = 6) {
  const [colours] = await s.colours(png, [await boxOf(s, selector)]);
  return colours.some((c) => near(c, hex(colour), tolerance));
}

for (const scheme of ['light', 'dark']) {
  const p = PALETTES[scheme];

  test(scheme + ': the overview, idle with recordings and while recording', async () => {
    const world = { state: stateSnapshot({ problem: true }), rows: ROWS };
    const s = await openMain(h, world, {}, { colorScheme: scheme });
    let png = await s.screenshot('overview-' + scheme);
    assert.ok(near(await pixelAt(s, png, 'body', 3, 615), hex(p.bg)), 'page background');
    assert.ok(near(await pixelAt(s, png, '#btn-record', 3, 16), hex(p.accent)), 'primary button in the accent');
    assert.ok(near(await pixelAt(s, png, '.state-card', 6, 6), hex(p.card)), 'card background');
    assert.ok(await drawnIn(s, png, '#recordings li:nth-child(2) .rec-error', p.danger), 'error line');

    world.state = stateSnapshot({ state: 'recording', rec_id: 'r1', elapsed_ms: 754000 });
    await s.emit('recorder-event', { type: 'state_changed' });
    await s.settle();
    await s.emit('recorder-tick', { state: 'recording', rec_id: 'r1', elapsed_ms: 754000,
      levels: { mic_db: -18, system_db: -3 }, warning: null });
    // The meters animate their width for 120 ms.
    await s.page.waitForTimeout(300);
    png = await s.screenshot('overview-recording-' + scheme);
    assert.ok(await drawnIn(s, png, '#state-label', p.rec), 'the state label in the recording colour');
    assert.ok(near(await pixelAt(s, png, '#meter-mic', 4, 3), hex(p.ok)), 'a level in the meter colour');
    assert.ok(near(await pixelAt(s, png, '#meter-system', 4, 3), hex(p.warn)), 'a hot level in the warning colour');
    await s.close();
  });

  test(scheme + ': the settings with a newer version', async () => {
    const world = { state: stateSnapshot(), rows: [] };
    const s = await openMain(h, world, {
      check_for_update: { update: { version: '0.2.0', notes: null, url: null, installable: true }, current: '0.1.5',
        problem: null },
    }, { colorScheme: scheme, viewport: { width: 420, height: 900 } });
    await s.click('#nav-settings');
    const png = await s.screenshot('settings-' + scheme);
    assert.ok(await drawnIn(s, png, '#update-badge', p.warn, 2), 'badge background');
    assert.ok(await drawnIn(s, png, '#update-badge', '#14181d', 40), 'dark text on the badge in both schemes');
    assert.ok(near(await pixelAt(s, png, '#btn-install-update', 3, 16), hex(p.accent)));
    await s.close();
  });

  test(scheme + ': the wizard, step by step', async () => {
    const world = { state: stateSnapshot({ onboarding_done: false, paired: false, account: null }), rows: [] };
    const s = await openMain(h, world, {
      pair_start: { code: 'K7PX-94QD', verify_url: 'https://zapisy.example.org/pair', expires_in: 600 },
      open_web: null,
      permissions_status: {
        os_supported: true, os_version: '',
        items: [
          { key: 'microphone', label: 'Mikrofon', state: 'unknown', can_request: false, can_open_settings: true,
            optional: false,
            detail: 'Stav mikrofonu nelze ze systému vyčíst — pokud nahrávání selže, zkontroluj nastavení zvuku.' },
          { key: 'system_audio', label: 'Zvuk systému (ostatní účastníci)', state: 'granted', can_request: false,
            can_open_settings: false, optional: true, detail: 'Nahrává se z výchozího výstupu „Reproduktory“.' },
        ],
        message: null, ready: true, mic_peak_db: -120, sys_peak_db: -120,
      },
      test_recording: { file_path: '/tmp/zkouska.ogg', file_size: 81920, duration_ms: 10000,
        audio_url: wavDataUrl(), mic_peak_db: -14, system_peak_db: -120,
        warning: 'Zvuk systému je ticho — pusť si při zkoušce něco nahlas.' },
    }, { colorScheme: scheme });
    await s.page.fill('#onb-server-url', 'https://zapisy.example.org');
    let png = await s.screenshot('wizard-1-server-' + scheme);
    assert.ok(near(await pixelAt(s, png, 'body', 3, 615), hex(p.bg)));
    await s.click('#onb-server-next');
    await s.settle();
    png = await s.screenshot('wizard-2-pairing-' + scheme);
    assert.ok(near(await pixelAt(s, png, '#pair-code', 6, 6), hex(p.bg)), 'the code box on the page background');
    world.state = stateSnapshot({ onboarding_done: false });
    await s.emit('pairing-event', { status: 'approved', account: world.state.account, detail: null });
    await s.settle();
    await s.screenshot('wizard-3-permissions-' + scheme);
    await s.click('#onb-perm-next');
    await s.click('#onb-test-run');
    await s.settle();
    await s.screenshot('wizard-4-test-' + scheme);
    await s.close();
  });

  test(scheme + ': the ask window', async () => {
    const s = await h.open('ask.html', { ask_title: 'Meet – porada s klientem o rozpočtu na příští rok' },
      { colorScheme: scheme, viewport: { width: 360, height: 160 } });
    await s.waitForCall('ask_title');
    await s.untilText('#ask-meeting', 'Meet – porada s klientem o rozpočtu na příští rok');
    await s.page.waitForFunction(() => !document.getElementById('ask-yes').disabled);
    const png = await s.screenshot('ask-' + scheme);
    assert.ok(near(await pixelAt(s, png, 'body', 3, 155), hex(p.card)), 'the ask window on the card colour');
    assert.ok(near(await pixelAt(s, png, '#ask-yes', 3, 16), hex(p.accent)));
    await s.close();
  });
}

test('the palette follows the system preference without a reload', async () => {
  const s = await openMain(h, { state: stateSnapshot(), rows: [] });
  const background = () => s.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await background(), 'rgb(246, 247, 249)');
  await s.page.emulateMedia({ colorScheme: 'dark' });
  assert.equal(await background(), 'rgb(22, 25, 29)');
  await s.page.emulateMedia({ colorScheme: 'light' });
  assert.equal(await background(), 'rgb(246, 247, 249)');
  assert.deepEqual(s.commandNames(), ['get_state', 'list_recordings', 'check_for_update']);
  await s.close();
});

test('style rules the script relies on', async () => {
  const long = 'Velmi dlouhý název schůzky, který se na jeden řádek seznamu nevejde ani náhodou, '.repeat(3);
  const rows = [recordingRow({ state: 'failed', title_hint: long })];
  const s = await openMain(h, { state: stateSnapshot(), rows });
  const display = (selector) => s.page.locator(selector).first().evaluate((e) => getComputedStyle(e).display);

  // "hidden" wins over every other display rule.
  assert.equal(await display('#btn-pause'), 'none');
  await s.page.evaluate(() => document.querySelector('.row').classList.add('hidden'));
  assert.equal(await display('.row'), 'none');

  // Empty error and warning lines take no room; text makes them appear.
  assert.equal(await display('#main-error'), 'none');
  assert.equal(await display('#state-warning'), 'none');
  await s.page.evaluate(() => { document.getElementById('main-error').textContent = 'chyba'; });
  assert.equal(await display('#main-error'), 'block');

  // A long title is cut and leaves the icon and the retry button inside the item.
  const item = await s.page.locator('#recordings li').evaluate((li) => {
    const box = li.getBoundingClientRect();
    const inside = (e) => {
      const r = e.getBoundingClientRect();
      return r.left >= box.left && r.right <= box.right && r.width > 0;
    };
    const title = li.querySelector('.rec-title');
    return { cut: title.scrollWidth > title.clientWidth, icon: inside(li.querySelector('.rec-icon')),
      button: inside(li.querySelector('button')) };
  });
  assert.deepEqual(item, { cut: true, icon: true, button: true });

  // Only text inputs and the pairing code can be selected.
  const selectable = await s.page.evaluate(() => ['body', '#server-url', '#pair-code', '#state-label']
    .map((q) => getComputedStyle(document.querySelector(q)).userSelect));
  assert.deepEqual(selectable, ['none', 'text', 'text', 'none']);
  await s.close();
});
