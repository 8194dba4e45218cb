// The overview: state card, buttons, ticks, the recordings list and the window events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import {
  Harness, Refusal, deferred, openMain, recordingRow, refuse, stateSnapshot, wavDataUrl,
} from './harness.mjs';

let h;
before(async () => { h = await Harness.start(); });
after(async () => { await h.stop(); });

async function stateCard(s) {
  return {
    label: await s.text('#state-label'),
    recordingClass: (await s.classes('#state-label')).includes('recording'),
    elapsedShown: !(await s.hidden('#state-elapsed')),
    elapsed: await s.text('#state-elapsed'),
    record: !(await s.hidden('#btn-record')),
    pause: !(await s.hidden('#btn-pause')),
    stop: !(await s.hidden('#btn-stop')),
    pair: !(await s.hidden('#btn-pair')),
    pauseCaption: await s.text('#btn-pause'),
    note: await s.text('#state-note'),
  };
}

test('state card and buttons for every recorder state, paired or not', async () => {
  const cases = [
    { state: 'idle', label: 'Připraveno', live: false },
    { state: 'recording', label: 'Nahrávám', live: true },
    { state: 'paused', label: 'Pozastaveno', live: true },
    { state: 'encoding', label: 'Zpracovávám nahrávku…', live: false },
    { state: 'something-new', label: 'Připraveno', live: false },
  ];
  const world = { state: stateSnapshot(), rows: [] };
  const s = await openMain(h, world);
  for (const paired of [true, false]) {
    for (const c of cases) {
      world.state = stateSnapshot({ state: c.state, paired, elapsed_ms: 65000, rec_id: c.live ? 'r1' : null });
      await s.emit('recorder-event', { type: 'state_changed' });
      await s.settle();
      const card = await stateCard(s);
      const what = (paired ? 'paired ' : 'unpaired ') + c.state;
      assert.deepEqual(card, {
        label: paired ? c.label : 'Nespárováno',
        recordingClass: c.state === 'recording',
        elapsedShown: c.live,
        elapsed: '01:05',
        record: paired && !c.live,
        pause: paired && c.live,
        stop: paired && c.live,
        pair: !paired,
        pauseCaption: c.state === 'paused' ? 'Pokračovat' : 'Pauza',
        note: paired ? '' : 'Připoj aplikaci ke svému účtu, teprve pak lze nahrávat.',
      }, what);
    }
  }
  await s.close();
});

test('the note under the state: not paired, then a failed upload, then an upload under way', async () => {
  const world = { state: stateSnapshot(), rows: [] };
  const s = await openMain(h, world);
  const cases = [
    [{ paired: false, problem: true, uploading: true }, 'Připoj aplikaci ke svému účtu, teprve pak lze nahrávat.'],
    [{ problem: true, uploading: true }, 'Poslední odeslání selhalo — viz seznam níže.'],
    [{ uploading: true }, 'Odesílám nahrávku na server…'],
    [{}, ''],
  ];
  for (const [overrides, note] of cases) {
    world.state = stateSnapshot(overrides);
    await s.emit('recorder-event', { type: 'uploaded' });
    await s.settle();
    assert.equal(await s.text('#state-note'), note, JSON.stringify(overrides));
  }
  await s.close();
});

test('ticks render elapsed time, meters and warning without asking the application anything', async () => {
  const world = { state: stateSnapshot({ state: 'recording', rec_id: 'r1' }), rows: [] };
  const s = await openMain(h, world);
  s.forgetCalls();
  const elapsed = [
    [0, '00:00'], [999, '00:00'], [59999, '00:59'], [61000, '01:01'], [3599999, '59:59'], [3600000, '1:00:00'],
    [3909000, '1:05:09'], [36000000, '10:00:00'], [-5000, '00:00'], [null, '00:00'], [undefined, '00:00'],
  ];
  for (const [ms, text] of elapsed) {
    await s.emit('recorder-tick', { state: 'recording', rec_id: 'r1', elapsed_ms: ms,
      levels: { mic_db: -20, system_db: -30 }, warning: null });
    assert.equal(await s.text('#state-elapsed'), text, String(ms));
  }
  // [dB, fill in per cent, silent, hot]
  const meters = [
    [-120, 0, true, false], [-60, 0, true, false], [-75, 0, true, false], [-59.5, 0.833, true, false],
    [-59, 1.667, false, false], [-30, 50, false, false], [-6, 90, false, false], [-5.9, 90.167, false, true],
    [0, 100, false, true], [4, 100, false, true], [null, 0, true, false], ['laut', 0, true, false],
  ];
  for (const [db, fill, silent, hot] of meters) {
    await s.emit('recorder-tick', { state: 'recording', rec_id: 'r1', elapsed_ms: 1000,
      levels: { mic_db: db, system_db: -30 }, warning: null });
    const mic = await s.page.locator('#meter-mic').evaluate((e) => ({ width: e.style.width, cls: Array.from(e.classList) }));
    assert.ok(Math.abs(parseFloat(mic.width) - fill) < 0.01, db + ' dB fills ' + mic.width);
    assert.ok(mic.width.endsWith('%'));
    assert.equal(mic.cls.includes('silent'), silent, db + ' dB silent');
    assert.equal(mic.cls.includes('hot'), hot, db + ' dB hot');
    assert.equal(await s.page.locator('#meter-system').evaluate((e) => e.style.width), '50%');
  }
  // A tick without levels empties both meters.
  await s.emit('recorder-tick', { state: 'recording', rec_id: 'r1', elapsed_ms: 1000, warning: null });
  assert.equal(await s.page.locator('#meter-system').evaluate((e) => e.style.width), '0%');

  // The tick carries a warning the application just raised; a later tick without one clears it.
  await s.emit('recorder-tick', { state: 'paused', rec_id: 'r1', elapsed_ms: 5000,
    levels: { mic_db: -120, system_db: -120 }, warning: 'Po probuzení se nahrávání nepodařilo obnovit.' });
  assert.equal(await s.text('#state-warning'), 'Po probuzení se nahrávání nepodařilo obnovit.');
  assert.equal(await s.text('#state-label'), 'Pozastaveno');
  assert.equal(await s.text('#btn-pause'), 'Pokračovat');
  await s.emit('recorder-tick', { state: 'recording', rec_id: 'r1', elapsed_ms: 5500,
    levels: { mic_db: -120, system_db: -120 }, warning: null });
  assert.equal(await s.text('#state-warning'), '');
  assert.equal(await s.visible('#state-warning'), false, 'an empty warning takes no room');
  await s.settle();
  assert.deepEqual(s.commandNames(), []);
  await s.close();
});

// The page as the window's web engine keeps it while the window is hidden: the test hides and shows it.
const VISIBILITY_SCRIPT = `
  let windowHidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { get: () => windowHidden, configurable: true });
  Object.defineProperty(Document.prototype, 'visibilityState',
    { get: () => (windowHidden ? 'hidden' : 'visible'), configurable: true });
  window.__testWindowHidden = function (hidden) {
    windowHidden = hidden;
    document.dispatchEvent(new Event('visibilitychange'));
  };
`;

test('a hidden window\'s page keeps the ticks and draws the latest one as it is shown', async () => {
  const world = { state: stateSnapshot(), rows: [] };
  const s = await openMain(h, world, {}, { initScript: VISIBILITY_SCRIPT });
  const setHidden = (hidden) => s.page.evaluate((value) => window.__testWindowHidden(value), hidden);
  const card = async () => ({
    label: await s.text('#state-label'),
    elapsed: await s.text('#state-elapsed'),
    stop: !(await s.hidden('#btn-stop')),
    warning: await s.text('#state-warning'),
    mic: await s.page.locator('#meter-mic').evaluate((e) => e.style.width),
  });
  const idle = { label: 'Připraveno', elapsed: '00:00', stop: false, warning: '', mic: '0%' };
  assert.deepEqual(await card(), idle);
  // The test player is playing when the window is closed to the tray.
  await s.page.locator('#onb-test-audio').evaluate((a, url) => { a.src = url; }, wavDataUrl());
  await s.click('#nav-main');
  await s.page.locator('#onb-test-audio').evaluate((a) => { a.loop = true; return a.play(); });
  s.forgetCalls();

  await setHidden(true);
  await s.emit('recorder-tick', { state: 'recording', rec_id: 'r1', elapsed_ms: 4000,
    levels: { mic_db: -30, system_db: -120 }, warning: null });
  await s.emit('recorder-tick', { state: 'recording', rec_id: 'r1', elapsed_ms: 6000,
    levels: { mic_db: -12, system_db: -120 }, warning: 'Mikrofon nic neslyší.' });
  // Nobody sees the card, so it is not drawn; the recording that started stops the player at once.
  assert.deepEqual(await card(), idle);
  assert.deepEqual(await s.page.locator('#onb-test-audio').evaluate((a) => ({ paused: a.paused, controls: a.controls })),
    { paused: true, controls: false });
  await setHidden(false);
  assert.deepEqual(await card(),
    { label: 'Nahrávám', elapsed: '00:06', stop: true, warning: 'Mikrofon nic neslyší.', mic: '80%' });

  // A state read while hidden is newer than the ticks before it: the window shows the state read.
  await setHidden(true);
  await s.emit('recorder-tick', { state: 'recording', rec_id: 'r1', elapsed_ms: 8000,
    levels: { mic_db: -12, system_db: -120 }, warning: null });
  world.state = stateSnapshot({ state: 'encoding', elapsed_ms: 0 });
  await s.emit('recorder-event', { type: 'state_changed' });
  await s.settle();
  await setHidden(false);
  assert.deepEqual(await card(),
    { label: 'Zpracovávám nahrávku…', elapsed: '00:00', stop: false, warning: '', mic: '0%' });
  // Neither hiding nor showing asks the application for anything.
  assert.deepEqual(s.commandNames(), ['get_state', 'list_recordings']);
  await s.close();
});

test('a tick that arrives before the first state renders as paired, with no note and no warning', async () => {
  const first = deferred();
  const world = { state: stateSnapshot({ paired: false }), rows: [] };
  const s = await h.open('index.html', {
    get_state: () => first.promise,
    list_recordings: [],
    check_for_update: { update: null, current: '0.1.5', problem: null },
  });
  await s.waitForCall('get_state');
  await s.emit('recorder-tick', { state: 'recording', rec_id: 'r1', elapsed_ms: 2000,
    levels: { mic_db: -10, system_db: -120 }, warning: 'varování' });
  assert.equal(await s.text('#state-label'), 'Nahrávám');
  assert.equal(await s.hidden('#btn-stop'), false);
  assert.equal(await s.hidden('#btn-pair'), true);
  assert.equal(await s.text('#state-note'), '');
  assert.equal(await s.text('#state-warning'), '');
  assert.equal(await s.hidden('#app'), true, 'nothing is shown before the first state');
  assert.equal(await s.hidden('#view-onboarding'), true);
  first.resolve(world.state);
  await s.waitForCall('check_for_update');
  assert.equal(await s.text('#state-label'), 'Nespárováno');
  await s.close();
});

test('a recorder event reads the state and then the list; nothing is read while no event comes', async () => {
  const world = { state: stateSnapshot(), rows: [] };
  const s = await openMain(h, world, {}, { clock: true });
  for (const type of ['state_changed', 'recording_queued', 'upload_started', 'uploaded', 'published',
    'upload_retry', 'upload_failed', 'recording_dropped', 'recording_rekeyed']) {
    s.forgetCalls();
    await s.emit('recorder-event', { type, rec_id: 'r1' });
    await s.settle();
    assert.deepEqual(s.commandNames(), ['get_state', 'list_recordings'], type);
    assert.deepEqual(s.commands('list_recordings')[0].args, { limit: 20 });
  }
  assert.equal(await s.text('#main-error'), '');

  // The page never polls: ten minutes of the page's own time pass without a single call.
  s.forgetCalls();
  await s.page.clock.runFor(10 * 60 * 1000);
  await s.settle();
  assert.deepEqual(s.commandNames(), []);
  await s.close();
});

test('an unpaired event shows its message until the next recording click', async () => {
  const world = { state: stateSnapshot(), rows: [] };
  const s = await openMain(h, world, { start_recording: () => 'nová' });
  world.state = stateSnapshot({ paired: false, account: null });
  await s.emit('recorder-event', { type: 'unpaired' });
  await s.settle();
  assert.equal(await s.text('#main-error'), 'Zařízení bylo odpojeno — spáruj ho znovu.');
  assert.equal(await s.text('#state-label'), 'Nespárováno');
  assert.equal(await s.text('#account-line'), 'Nespárováno');
  // A tick does not clear it; another event re-reads but keeps it.
  await s.emit('recorder-tick', { state: 'idle', rec_id: null, elapsed_ms: 0,
    levels: { mic_db: -120, system_db: -120 }, warning: null });
  await s.emit('recorder-event', { type: 'state_changed' });
  await s.settle();
  assert.equal(await s.text('#main-error'), 'Zařízení bylo odpojeno — spáruj ho znovu.');
  world.state = stateSnapshot();
  await s.emit('recorder-event', { type: 'state_changed' });
  await s.settle();
  await s.click('#btn-record');
  await s.settle();
  assert.equal(await s.text('#main-error'), '');
  await s.close();
});

test('a state read that fails in an event handler leaves the page as it was and reads no list', async () => {
  const world = { state: stateSnapshot({ state: 'recording', rec_id: 'r1' }), rows: [recordingRow()] };
  let failing = false;
  const s = await openMain(h, world, {
    get_state: () => (failing ? refuse('Stav aplikace zatím není k dispozici.') : structuredClone(world.state)),
  });
  failing = true;
  s.forgetCalls();
  await s.emit('recorder-event', { type: 'unpaired' });
  await s.settle();
  assert.deepEqual(s.commandNames(), ['get_state']);
  assert.equal(await s.text('#state-label'), 'Nahrávám');
  assert.equal(await s.text('#main-error'), '');
  assert.equal(await s.page.locator('#recordings li').count(), 1);
  await s.close();
});

test('a failed first state read replaces the page with the reason', async () => {
  const s = await h.open('index.html', { get_state: () => refuse('<b>Stav</b> není') });
  await s.waitForCall('get_state');
  await s.settle();
  assert.equal(await s.page.evaluate(() => document.body.textContent), 'Aplikaci nelze načíst: <b>Stav</b> není');
  assert.equal(await s.page.locator('body *').count(), 0);
  assert.deepEqual(s.commandNames(), ['get_state']);

  // The program goes on sending its events: the page has nothing left to render them into, and neither
  // fails on them (a fault of the page ends the test at close) nor asks for anything.
  for (let i = 0; i < 3; i++) {
    await s.emit('recorder-tick', { state: 'recording', rec_id: 'r', elapsed_ms: 1000 * i,
      levels: { mic_db: -20, system_db: -30 }, warning: 'pozor' });
  }
  await s.emit('recorder-event', { type: 'state_changed' });
  await s.emit('pairing-event', { status: 'error', detail: 'x' });
  await s.emit('update-available', { version: '0.2.0', notes: null, url: null, installable: true });
  await s.emit('update-progress', { downloaded: 1, total: 2 });
  await s.settle();
  assert.deepEqual(s.commandNames(), ['get_state']);
  assert.equal(await s.page.evaluate(() => document.body.textContent), 'Aplikaci nelze načíst: <b>Stav</b> není');
  await s.close();
});

// Started minimized: a tick kept by the hidden page before the first state read failed has nothing to be
// drawn into when the window is shown, and showing it does not fail.
test('a hidden page whose first state read failed shows the reason when its window is shown', async () => {
  const state = deferred();
  const s = await h.open('index.html', {
    get_state: async () => {
      try {
        return await state.promise;
      } catch (text) {
        return refuse(text);
      }
    },
  }, { initScript: VISIBILITY_SCRIPT });
  await s.page.evaluate(() => window.__testWindowHidden(true));
  await s.waitForCall('get_state');
  await s.emit('recorder-tick', { state: 'recording', rec_id: 'r', elapsed_ms: 1000,
    levels: { mic_db: -20, system_db: -30 }, warning: null });
  state.reject('Stav není');
  await s.settle();
  await s.page.evaluate(() => window.__testWindowHidden(false));
  await s.settle();
  assert.equal(await s.page.evaluate(() => document.body.textContent), 'Aplikaci nelze načíst: Stav není');
  await s.close();
});

test('boot shows the wizard or the overview and fills the address', async () => {
  const cases = [
    { over: { onboarding_done: false, paired: false }, step: 'step-server', progress: 'Krok 1 ze 4', perms: 0 },
    { over: { onboarding_done: false, paired: true }, step: 'step-permissions', progress: 'Krok 3 ze 4', perms: 1 },
    { over: { onboarding_done: true, paired: false }, step: null, progress: null, perms: 0 },
  ];
  for (const c of cases) {
    const world = { state: stateSnapshot({ server_url: 'https://adresa.example.org', ...c.over }), rows: [] };
    const s = await openMain(h, world, {
      permissions_status: { os_supported: true, os_version: '', items: [], message: null, ready: true,
        mic_peak_db: -120, sys_peak_db: -120 },
    });
    const what = JSON.stringify(c.over);
    assert.equal(await s.page.inputValue('#onb-server-url'), 'https://adresa.example.org', what);
    assert.deepEqual(s.commandNames().filter((n) => n !== 'permissions_status'),
      ['get_state', 'list_recordings', 'check_for_update'], what);
    assert.equal(s.commands('permissions_status').length, c.perms, what);
    if (c.perms) assert.deepEqual(s.commands('permissions_status')[0].args, { probe: false });
    if (c.step) {
      assert.equal(await s.visible('#view-onboarding'), true, what);
      assert.equal(await s.hidden('#app'), true, what);
      assert.equal(await s.text('#wizard-progress'), c.progress, what);
      for (const card of ['step-server', 'step-pair', 'step-permissions', 'step-test']) {
        assert.equal(await s.hidden('#' + card), card !== c.step, what + ' ' + card);
      }
    } else {
      assert.equal(await s.visible('#view-main'), true, what);
      assert.equal(await s.hidden('#view-settings'), true, what);
      assert.equal(await s.hidden('#view-onboarding'), true, what);
    }
    await s.close();
  }
});

test('tabs switch between the overview and the settings', async () => {
  const s = await openMain(h, { state: stateSnapshot(), rows: [] });
  await s.click('#nav-settings');
  assert.equal(await s.visible('#view-settings'), true);
  assert.equal(await s.hidden('#view-main'), true);
  assert.deepEqual(await s.classes('#nav-settings'), ['tab', 'active']);
  assert.deepEqual(await s.classes('#nav-main'), ['tab']);
  await s.click('#nav-main');
  assert.equal(await s.visible('#view-main'), true);
  assert.deepEqual(await s.classes('#nav-main'), ['tab', 'active']);
  await s.settle();
  assert.deepEqual(s.commandNames(), ['get_state', 'list_recordings', 'check_for_update']);
  await s.close();
});

const ROW_STATES = [
  ['recording', '⏺', 'nahrává se'],
  ['encoding', '⏺', 'zpracovávám'],
  ['queued', '⬆', 'čeká na odeslání'],
  ['uploading', '⬆', 'nahrává se na server'],
  ['uploaded', '✓', 'nahráno, zpracovává se'],
  ['published', '✓✓', 'zpracováno'],
  ['failed', '⚠', 'chyba'],
  ['deleted', '🗑', 'smazáno v Norvexia'],
  ['archived', '•', 'archived'],
];

async function items(s) {
  return s.page.locator('#recordings > li').evaluateAll((list) => list.map((li) => ({
    classes: Array.from(li.classList),
    icon: li.querySelector('.rec-icon').textContent,
    title: li.querySelector('.rec-title').textContent,
    meta: Array.from(li.querySelectorAll('.rec-meta')).map((m) => [m.className, m.textContent]),
    tooltip: li.title,
    buttons: Array.from(li.querySelectorAll('button')).map((b) => [b.className, b.textContent]),
  })));
}

test('every recording state has its icon and text; only a failed row with a file offers a retry', async () => {
  const rows = ROW_STATES.map(([state], i) => recordingRow({ id: 'id-' + i, state,
    web_url: state === 'published' ? 'https://zapisy.example.org/m/1' : null,
    last_error: state === 'failed' ? 'server error 500 (internal)' : null }));
  const s = await openMain(h, { state: stateSnapshot(), rows });
  const shown = await items(s);
  assert.equal(shown.length, ROW_STATES.length);
  ROW_STATES.forEach(([state, icon, text], i) => {
    const item = shown[i];
    assert.equal(item.icon, icon, state);
    assert.equal(item.title, 'Porada týmu', state);
    assert.deepEqual(item.meta[0], ['rec-meta', '14. 3. 09:30 · ' + text + ' · 30:30 · 3.4 MB'], state);
    assert.equal(item.classes.includes('clickable'), state === 'published', state);
    assert.equal(item.tooltip, state === 'published' ? 'Otevřít zápis v Norvexia' : '', state);
    assert.deepEqual(item.buttons, state === 'failed' ? [['ghost', 'Zkusit znovu']] : [], state);
    assert.deepEqual(item.meta.slice(1), state === 'failed' ? [['rec-meta rec-error', 'server error 500 (internal)']] : [],
      state);
  });
  assert.equal(await s.hidden('#recordings-empty'), true);
  await s.close();
});

test('the meta line leaves out what is missing and the title falls back to the start', async () => {
  const rows = [
    recordingRow({ title_hint: null, duration_ms: null, file_size: null }),
    recordingRow({ title_hint: '', duration_ms: 0, file_size: 0 }),
    recordingRow({ duration_ms: 3909000, file_size: 524288 }),
    recordingRow({ duration_ms: 59999, file_size: 1048576 }),
    recordingRow({ file_size: 1048575 }),
  ];
  const s = await openMain(h, { state: stateSnapshot(), rows });
  const shown = await items(s);
  assert.deepEqual(shown.map((i) => [i.title, i.meta[0][1]]), [
    ['Nahrávka z 14. 3. 09:30', '14. 3. 09:30 · čeká na odeslání'],
    ['Nahrávka z 14. 3. 09:30', '14. 3. 09:30 · čeká na odeslání'],
    ['Porada týmu', '14. 3. 09:30 · čeká na odeslání · 1:05:09 · 512 kB'],
    ['Porada týmu', '14. 3. 09:30 · čeká na odeslání · 00:59 · 1.0 MB'],
    ['Porada týmu', '14. 3. 09:30 · čeká na odeslání · 30:30 · 1024 kB'],
  ]);
  await s.close();
});

test('an empty list says so; a list that cannot be read shows the reason', async () => {
  const world = { state: stateSnapshot(), rows: [] };
  let failing = false;
  const s = await openMain(h, world, {
    list_recordings: () => (failing ? refuse('Chyba lokální databáze: disk I/O error') : structuredClone(world.rows)),
  });
  assert.equal(await s.visible('#recordings-empty'), true);
  assert.equal(await s.text('#recordings-empty'), 'Zatím nic. Nahraj první schůzku.');
  world.rows = [recordingRow()];
  await s.emit('recorder-event', { type: 'recording_queued' });
  await s.settle();
  assert.equal(await s.hidden('#recordings-empty'), true);
  failing = true;
  await s.emit('recorder-event', { type: 'upload_started' });
  await s.settle();
  assert.equal(await s.text('#main-error'), 'Chyba lokální databáze: disk I/O error');
  assert.equal(await s.page.locator('#recordings li').count(), 1, 'the list keeps what it showed');
  await s.close();
});

test('texts from outside are shown literally, never as markup', async () => {
  const markup = '<img src="x" onerror="window.__owned=1"><b>Porada</b> &amp; spol.';
  const rows = [recordingRow({ title_hint: markup, state: 'failed', last_error: '<script>window.__owned=2</script>' })];
  const world = { state: stateSnapshot({ warning: '<i>pozor</i>' }), rows };
  const s = await openMain(h, world, { start_recording: () => refuse('<a href="https://x.example">klikni</a>') });
  const shown = await items(s);
  assert.equal(shown[0].title, markup);
  assert.deepEqual(shown[0].meta[1], ['rec-meta rec-error', '<script>window.__owned=2</script>']);
  assert.equal(await s.text('#state-warning'), '<i>pozor</i>');
  await s.click('#btn-record');
  await s.settle();
  assert.equal(await s.text('#main-error'), '<a href="https://x.example">klikni</a>');
  assert.equal(await s.page.locator('#recordings img, #recordings b, #recordings script, #main-error a, #state-warning i')
    .count(), 0);
  assert.equal(await s.page.evaluate(() => window.__owned), undefined);
  await s.close();
});

test('a published row opens its minutes; only web addresses are made clickable', async () => {
  const rows = [
    recordingRow({ id: 'a', state: 'published', web_url: 'https://zapisy.example.org/m/42' }),
    recordingRow({ id: 'b', state: 'published', web_url: 'javascript:alert(1)' }),
    recordingRow({ id: 'c', state: 'published', web_url: null }),
    recordingRow({ id: 'd', state: 'published', web_url: 'http://intranet.example/m/7' }),
  ];
  let refuseOpen = false;
  const s = await openMain(h, { state: stateSnapshot(), rows }, {
    open_web: () => (refuseOpen ? refuse('Odkaz se nepodařilo otevřít: žádný prohlížeč') : null),
  });
  assert.deepEqual((await items(s)).map((i) => i.classes.includes('clickable')), [true, false, false, true]);
  for (const n of [2, 3, 1, 4]) await s.click('#recordings > li:nth-child(' + n + ') .rec-title');
  await s.settle();
  assert.deepEqual(s.commands('open_web').map((c) => c.args),
    [{ url: 'https://zapisy.example.org/m/42' }, { url: 'http://intranet.example/m/7' }]);
  refuseOpen = true;
  await s.click('#recordings > li:nth-child(1)');
  await s.settle();
  assert.equal(await s.text('#main-error'), 'Odkaz se nepodařilo otevřít: žádný prohlížeč');
  await s.close();
});

test('retry queues a failed recording again; a refusal shows and the button comes back', async () => {
  const world = {
    state: stateSnapshot({ problem: true }),
    rows: [recordingRow({ id: 'fail-1', state: 'failed', last_error: 'lokální soubor chybí' }),
      recordingRow({ id: 'fail-2', state: 'failed', file_path: null, last_error: 'přerušeno — žádná data' })],
  };
  const reply = deferred();
  const s = await openMain(h, world, { retry_recording: () => reply.promise });
  assert.equal(await s.page.locator('#recordings > li:nth-child(2) button').count(), 0, 'no file, no retry');
  const button = '#recordings > li:nth-child(1) button';
  s.forgetCalls();
  await s.click(button);
  await s.waitForCall('retry_recording');
  assert.deepEqual(s.commands('retry_recording')[0].args, { recId: 'fail-1' });
  assert.equal(await s.disabled(button), true, 'disabled while its command runs');
  reply.reject(new Refusal('Nahrávka už neexistuje.'));
  await s.settle();
  assert.equal(await s.text('#main-error'), 'Nahrávka už neexistuje.');
  assert.equal(await s.disabled(button), false);
  assert.deepEqual(s.commandNames(), ['retry_recording'], 'a refused retry reads nothing');

  s.script.retry_recording = () => null;
  world.rows[0].state = 'queued';
  world.state = stateSnapshot();
  s.forgetCalls();
  await s.click(button);
  await s.settle();
  assert.deepEqual(s.commandNames(), ['retry_recording', 'get_state', 'list_recordings']);
  assert.equal((await items(s))[0].icon, '⬆');
  assert.equal(await s.text('#state-note'), '');
  await s.close();
});

test('record, pause, resume and stop call their commands and read back what they change', async () => {
  const world = { state: stateSnapshot(), rows: [] };
  const stop = deferred();
  const s = await openMain(h, world, {
    start_recording: () => {
      world.state = stateSnapshot({ state: 'recording', rec_id: 'r1', elapsed_ms: 0 });
      return 'r1';
    },
    pause_recording: () => {
      world.state = stateSnapshot({ state: 'paused', rec_id: 'r1', elapsed_ms: 4000 });
      return null;
    },
    resume_recording: () => {
      world.state = stateSnapshot({ state: 'recording', rec_id: 'r1', elapsed_ms: 4000 });
      return null;
    },
    stop_recording: () => stop.promise,
  });
  s.forgetCalls();
  await s.click('#btn-record');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['start_recording', 'get_state', 'list_recordings']);
  assert.equal(await s.text('#state-label'), 'Nahrávám');

  s.forgetCalls();
  await s.click('#btn-pause');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['pause_recording', 'get_state']);
  assert.equal(await s.text('#btn-pause'), 'Pokračovat');
  assert.equal(await s.text('#state-elapsed'), '00:04');

  s.forgetCalls();
  await s.click('#btn-pause');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['resume_recording', 'get_state']);

  s.forgetCalls();
  await s.click('#btn-stop');
  await s.waitForCall('stop_recording');
  assert.equal(await s.disabled('#btn-stop'), true);
  assert.equal(await s.disabled('#btn-record'), false);
  world.state = stateSnapshot();
  world.rows = [recordingRow({ id: 'r1' })];
  stop.resolve(world.rows[0]);
  await s.settle();
  assert.deepEqual(s.commandNames(), ['stop_recording', 'get_state', 'list_recordings']);
  assert.equal(await s.disabled('#btn-stop'), false);
  assert.equal(await s.text('#state-label'), 'Připraveno');
  assert.equal((await items(s)).length, 1);
  await s.close();
});

test('refusals of the recording buttons are shown; the state is read again all the same', async () => {
  const world = { state: stateSnapshot({ state: 'encoding', rec_id: 'r1', elapsed_ms: 9000 }), rows: [] };
  const s = await openMain(h, world, {
    start_recording: () => refuse('zpracovávám předchozí nahrávku, zkus to za chvíli'),
    pause_recording: () => refuse('nic se nenahrává'),
    stop_recording: () => refuse('nahrávka zmizela z fronty'),
  });
  assert.equal(await s.visible('#btn-record'), true);
  assert.equal(await s.hidden('#state-elapsed'), true);
  s.forgetCalls();
  await s.click('#btn-record');
  await s.settle();
  assert.equal(await s.text('#main-error'), 'zpracovávám předchozí nahrávku, zkus to za chvíli');
  assert.deepEqual(s.commandNames(), ['start_recording', 'get_state', 'list_recordings']);

  world.state = stateSnapshot({ state: 'recording', rec_id: 'r1', elapsed_ms: 1000 });
  await s.emit('recorder-event', { type: 'state_changed' });
  await s.settle();
  s.forgetCalls();
  await s.click('#btn-pause');
  await s.settle();
  assert.equal(await s.text('#main-error'), 'nic se nenahrává');
  assert.deepEqual(s.commandNames(), ['pause_recording', 'get_state']);

  s.forgetCalls();
  await s.click('#btn-stop');
  await s.settle();
  assert.equal(await s.text('#main-error'), 'nahrávka zmizela z fronty');
  assert.equal(await s.disabled('#btn-stop'), false);
  assert.deepEqual(s.commandNames(), ['stop_recording', 'get_state', 'list_recordings']);
  await s.close();
});
