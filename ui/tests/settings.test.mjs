// The settings view and the version card with its updates.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import {
  Harness, Refusal, deferred, openMain, refuse, stateSnapshot,
} from './harness.mjs';

let h;
before(async () => { h = await Harness.start(); });
after(async () => { await h.stop(); });

async function openSettings(world, extra = {}, options = {}) {
  const s = await openMain(h, world, extra, options);
  await s.click('#nav-settings');
  return s;
}

async function settingsView(s) {
  return {
    account: await s.text('#account-line'),
    unpairDisabled: await s.disabled('#btn-unpair'),
    server: await s.page.inputValue('#server-url'),
    mode: await s.page.locator('input[name="auto-mode"]').evaluateAll((r) => r.filter((x) => x.checked)
      .map((x) => x.value)),
    autostart: await s.page.isChecked('#autostart'),
    version: await s.text('#app-version'),
  };
}

test('the settings show what the state says', async () => {
  const cases = [
    [{}, { account: 'Jana Nováková — jana@example.org', unpairDisabled: false, mode: ['auto'], autostart: true }],
    [{ account: { email: 'jana@example.org', name: null }, auto_mode: 'ask', autostart: false },
      { account: 'jana@example.org', unpairDisabled: false, mode: ['ask'], autostart: false }],
    [{ account: { email: 'x@example.org', name: '<b>Jana</b>' }, auto_mode: 'off' },
      { account: '<b>Jana</b> — x@example.org', unpairDisabled: false, mode: ['off'], autostart: true }],
    [{ paired: false, account: null, auto_mode: 'weird' },
      { account: 'Nespárováno', unpairDisabled: true, mode: [], autostart: true }],
  ];
  const world = { state: stateSnapshot(), rows: [] };
  const s = await openSettings(world);
  for (const [overrides, expected] of cases) {
    world.state = stateSnapshot({ server_url: 'https://zapisy.example.org:8443', app_version: '0.1.5', ...overrides });
    await s.emit('recorder-event', { type: 'state_changed' });
    await s.settle();
    assert.deepEqual(await settingsView(s), { ...expected, server: 'https://zapisy.example.org:8443',
      version: '0.1.5' }, JSON.stringify(overrides));
  }
  assert.equal(await s.page.locator('#account-line b').count(), 0);
  await s.close();
});

test('a typed address is replaced at the next state read', async () => {
  const world = { state: stateSnapshot(), rows: [] };
  const s = await openSettings(world);
  await s.page.fill('#server-url', 'https://jina.example.org');
  await s.emit('recorder-tick', { state: 'idle', rec_id: null, elapsed_ms: 0,
    levels: { mic_db: -120, system_db: -120 }, warning: null });
  assert.equal(await s.page.inputValue('#server-url'), 'https://jina.example.org', 'a tick reads no state');
  await s.emit('recorder-event', { type: 'upload_started' });
  await s.settle();
  assert.equal(await s.page.inputValue('#server-url'), 'https://zapisy.example.org');
  await s.close();
});

test('mode and start at login are stored at once and read back, also after a failure', async () => {
  const world = { state: stateSnapshot({ auto_mode: 'auto', autostart: false }), rows: [] };
  let failMode = false;
  let failAutostart = false;
  const s = await openSettings(world, {
    set_auto_mode: ({ mode }) => {
      if (failMode) refuse('Chyba lokální databáze: disk is full');
      world.state.auto_mode = mode;
      return null;
    },
    set_autostart: ({ enabled }) => {
      if (failAutostart) refuse('Spuštění po přihlášení se nepodařilo nastavit: read-only file system');
      world.state.autostart = enabled;
      return enabled;
    },
  });
  s.forgetCalls();
  await s.click('input[value="ask"]');
  await s.settle();
  assert.deepEqual(s.commands().map((c) => [c.cmd, c.args]), [['set_auto_mode', { mode: 'ask' }], ['get_state', {}]]);
  assert.deepEqual((await settingsView(s)).mode, ['ask']);

  failMode = true;
  s.forgetCalls();
  await s.click('input[value="off"]');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['set_auto_mode', 'get_state']);
  assert.equal(await s.text('#settings-error'), 'Chyba lokální databáze: disk is full');
  assert.deepEqual((await settingsView(s)).mode, ['ask'], 'the stored mode is checked again');

  s.forgetCalls();
  await s.click('#autostart');
  await s.settle();
  assert.deepEqual(s.commands().map((c) => [c.cmd, c.args]), [['set_autostart', { enabled: true }], ['get_state', {}]]);
  assert.equal(await s.text('#settings-error'), '', 'a new command empties the error line');
  assert.equal(await s.page.isChecked('#autostart'), true);

  failAutostart = true;
  await s.click('#autostart');
  await s.settle();
  assert.equal(await s.text('#settings-error'), 'Spuštění po přihlášení se nepodařilo nastavit: read-only file system');
  assert.equal(await s.page.isChecked('#autostart'), true, 'the stored value is shown again');
  await s.close();
});

test('unpair, logs, web and permissions', async () => {
  const world = { state: stateSnapshot(), rows: [] };
  let unpair = () => refuse('Operace se nedokončila: panika');
  let logs = () => null;
  const s = await openSettings(world, {
    unpair: () => unpair(),
    open_logs: () => logs(),
    open_web: () => refuse('Odkaz se nepodařilo otevřít: žádný prohlížeč'),
    permissions_status: { os_supported: true, os_version: '', items: [], message: null, ready: true,
      mic_peak_db: -120, sys_peak_db: -120 },
  });
  s.forgetCalls();
  await s.click('#btn-unpair');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['unpair', 'get_state', 'list_recordings']);
  assert.equal(await s.text('#settings-error'), 'Operace se nedokončila: panika');

  unpair = () => {
    world.state = stateSnapshot({ paired: false, account: null });
    return null;
  };
  await s.click('#btn-unpair');
  await s.settle();
  assert.equal(await s.text('#settings-error'), '');
  assert.equal(await s.text('#account-line'), 'Nespárováno');
  assert.equal(await s.disabled('#btn-unpair'), true);

  s.forgetCalls();
  await s.click('#btn-logs');
  await s.settle();
  assert.deepEqual(s.commands().map((c) => [c.cmd, c.args]), [['open_logs', {}]]);
  logs = () => refuse('Adresář s logy nelze otevřít: no handler');
  await s.click('#btn-logs');
  await s.settle();
  assert.equal(await s.text('#settings-error'), 'Adresář s logy nelze otevřít: no handler');

  s.forgetCalls();
  await s.click('#btn-web');
  await s.settle();
  assert.deepEqual(s.commands().map((c) => [c.cmd, c.args]), [['open_web', { url: 'https://zapisy.example.org' }]]);
  assert.equal(await s.text('#main-error'), 'Odkaz se nepodařilo otevřít: žádný prohlížeč', 'reported in the overview');
  assert.equal(await s.text('#settings-error'), 'Adresář s logy nelze otevřít: no handler');

  await s.click('#btn-permissions');
  await s.settle();
  assert.equal(await s.hidden('#step-permissions'), false);
  assert.equal(await s.visible('#view-onboarding'), true);
  await s.close();
});

async function versionCard(s) {
  return {
    badge: (await s.hidden('#update-badge')) ? null : await s.text('#update-badge'),
    note: (await s.hidden('#update-note')) ? null : await s.text('#update-note'),
    install: !(await s.hidden('#btn-install-update')),
    download: !(await s.hidden('#btn-download')),
    checkDisabled: await s.disabled('#btn-check-update'),
    progress: (await s.hidden('#update-progress')) ? null : await s.text('#update-progress-text'),
    error: await s.text('#settings-error'),
  };
}

const INSTALLABLE_NOTE = 'Aplikace se umí aktualizovat sama: stáhne novou verzi, ověří podpis a restartuje se. ' +
  'Během nahrávání to nejde — nejdřív nahrávání zastav.';
const MANUAL_NOTE = 'Pro tenhle systém se aplikace sama aktualizovat neumí — stáhni novou verzi ručně.';
const OFFLINE = 'Aktualizace se teď nepodařilo zkontrolovat — nejspíš nejsi online, nebo je server nedostupný. ' +
  '(network: timeout)';
const NOTHING = { badge: null, note: null, install: false, download: false, checkDisabled: false, progress: null,
  error: '' };

test('the version card after the check at start', async () => {
  const cases = [
    [{ update: null, current: '0.1.5', problem: null }, NOTHING],
    [{ update: { version: '0.2.0', notes: 'Opravy', url: null, installable: true }, current: '0.1.5', problem: null },
      { ...NOTHING, badge: 'nová verze 0.2.0', note: INSTALLABLE_NOTE, install: true }],
    [{ update: { version: '0.2.0', notes: null, url: 'https://zapisy.example.org/download', installable: false },
      current: '0.1.5', problem: null }, { ...NOTHING, badge: 'nová verze 0.2.0', note: MANUAL_NOTE, download: true }],
    [{ update: { version: '0.2.0', notes: null, url: null, installable: false }, current: '0.1.5', problem: null },
      { ...NOTHING, badge: 'nová verze 0.2.0', note: MANUAL_NOTE }],
    [{ update: null, current: '0.1.5', problem: OFFLINE }, { ...NOTHING, error: OFFLINE }],
    ['refused', NOTHING],
  ];
  for (const [outcome, expected] of cases) {
    const s = await openSettings({ state: stateSnapshot(), rows: [] }, {
      check_for_update: () => (outcome === 'refused' ? refuse('neznámý příkaz') : outcome),
    });
    assert.deepEqual(s.commands('check_for_update')[0].args, { force: false });
    assert.deepEqual(await versionCard(s), expected, JSON.stringify(outcome));
    await s.close();
  }
});

test('a manual check is forced, shows that it runs, and always ends with a visible answer', async () => {
  let reply = deferred();
  const s = await openSettings({ state: stateSnapshot(), rows: [] }, {
    check_for_update: ({ force }) => (force ? reply.promise : { update: null, current: '0.1.5', problem: null }),
  });
  await s.page.evaluate(() => { document.getElementById('settings-error').textContent = 'stará chyba'; });
  await s.click('#btn-check-update');
  await s.waitForCall('check_for_update', 2);
  assert.deepEqual(s.commands('check_for_update')[1].args, { force: true });
  assert.equal(await s.text('#btn-check-update'), 'Kontroluji…');
  assert.equal(await s.disabled('#btn-check-update'), true);
  assert.equal(await s.text('#settings-error'), '');
  // A state read during the check does not enable the button.
  await s.emit('recorder-event', { type: 'state_changed' });
  await s.settle();
  assert.equal(await s.disabled('#btn-check-update'), true);
  reply.resolve({ update: null, current: '0.1.5', problem: null });
  await s.settle();
  assert.deepEqual(await versionCard(s), { ...NOTHING, note: 'Máš nejnovější verzi (0.1.5).' });
  assert.equal(await s.text('#btn-check-update'), 'Zkontrolovat aktualizace');

  // The background notifier finding nothing removes the note of the manual check.
  await s.emit('update-available', null);
  assert.deepEqual(await versionCard(s), NOTHING);

  reply = deferred();
  await s.click('#btn-check-update');
  reply.resolve({ update: null, current: '0.1.5', problem: OFFLINE });
  await s.settle();
  assert.deepEqual(await versionCard(s), { ...NOTHING, error: OFFLINE }, 'no claim that the version is current');

  reply = deferred();
  await s.click('#btn-check-update');
  reply.reject(new Refusal('Operace se nedokončila: zrušeno'));
  await s.settle();
  assert.deepEqual(await versionCard(s), { ...NOTHING, error: 'Operace se nedokončila: zrušeno' });
  assert.equal(await s.text('#btn-check-update'), 'Zkontrolovat aktualizace');

  reply = deferred();
  await s.click('#btn-check-update');
  reply.resolve({ update: { version: '<i>0.3.0</i>', notes: null, url: 'https://zapisy.example.org/download',
    installable: false }, current: '0.1.5', problem: null });
  await s.settle();
  assert.deepEqual(await versionCard(s), { ...NOTHING, badge: 'nová verze <i>0.3.0</i>', note: MANUAL_NOTE,
    download: true });
  s.script.open_web = null;
  s.forgetCalls();
  await s.click('#btn-download');
  await s.settle();
  assert.deepEqual(s.commands().map((c) => [c.cmd, c.args]),
    [['open_web', { url: 'https://zapisy.example.org/download' }]]);
  await s.close();
});

test('an update found in the background shows its badge; its install shows the download progress', async () => {
  let install = deferred();
  const s = await openSettings({ state: stateSnapshot(), rows: [] }, { install_update: () => install.promise });
  // Progress that no install from this page asked for is dropped.
  await s.emit('update-progress', { downloaded: 1, total: 2 });
  assert.deepEqual(await versionCard(s), NOTHING);

  await s.emit('update-available', { version: '0.2.0', notes: 'Opravy', url: null, installable: true });
  assert.deepEqual(await versionCard(s), { ...NOTHING, badge: 'nová verze 0.2.0', note: INSTALLABLE_NOTE,
    install: true });

  await s.click('#btn-install-update');
  await s.waitForCall('install_update');
  const running = { badge: 'nová verze 0.2.0', note: null, install: false, download: false, checkDisabled: true,
    error: '' };
  assert.deepEqual(await versionCard(s), { ...running, progress: 'Připravuji aktualizaci…' });
  const bar = () => s.page.locator('#update-bar').evaluate((e) => e.style.width);
  assert.equal(await bar(), '0%');
  const steps = [
    [{ downloaded: 262144, total: 13107200 }, 'Stahuji novou verzi… 0,3 MB / 12,5 MB (2 %)', '2%'],
    [{ downloaded: 1572864, total: 3145728 }, 'Stahuji novou verzi… 1,5 MB / 3,0 MB (50 %)', '50%'],
    [{ downloaded: 3145728, total: 3145728 }, 'Stahuji novou verzi… 3,0 MB / 3,0 MB (100 %)', '100%'],
    [{ downloaded: 3200000, total: 3145728 }, 'Stahuji novou verzi… 3,1 MB / 3,0 MB (100 %)', '100%'],
    [{ downloaded: 1572864, total: null }, 'Stahuji novou verzi… 1,5 MB', '100%'],
    [{ downloaded: 524288, total: 0 }, 'Stahuji novou verzi… 0,5 MB', '100%'],
    // A payload without its count has received nothing yet; no share is made up from it.
    [{ total: 3145728 }, 'Stahuji novou verzi… 0,0 MB / 3,0 MB (0 %)', '0%'],
    [{ downloaded: null, total: 3145728 }, 'Stahuji novou verzi… 0,0 MB / 3,0 MB (0 %)', '0%'],
    [{ downloaded: '12', total: null }, 'Stahuji novou verzi… 0,0 MB', '100%'],
    [{ downloaded: 524288, total: 0 }, 'Stahuji novou verzi… 0,5 MB', '100%'],
  ];
  for (const [progress, text, width] of steps) {
    await s.emit('update-progress', progress);
    assert.equal(await s.text('#update-progress-text'), text);
    assert.equal(await bar(), width, text);
  }
  // A notice during the install changes only the badge.
  await s.emit('update-available', { version: '0.2.1', notes: null, url: 'https://x.example.org', installable: true });
  assert.deepEqual(await versionCard(s), { ...running, badge: 'nová verze 0.2.1',
    progress: 'Stahuji novou verzi… 0,5 MB' });

  install.reject(new Refusal('Podpis stažené aktualizace neplatí — nic jsem neinstaloval.'));
  await s.settle();
  assert.deepEqual(await versionCard(s), { badge: 'nová verze 0.2.1', note: INSTALLABLE_NOTE, install: true,
    download: true, checkDisabled: false, progress: null,
    error: 'Podpis stažené aktualizace neplatí — nic jsem neinstaloval.' });
  await s.emit('update-progress', { downloaded: 5, total: 10 });
  assert.equal(await s.hidden('#update-progress'), true, 'no install runs any more');

  install = deferred();
  await s.click('#btn-install-update');
  await s.waitForCall('install_update', 2);
  assert.equal(await s.text('#settings-error'), '');
  install.resolve(null);
  await s.settle();
  assert.deepEqual(await versionCard(s), { ...running, badge: 'nová verze 0.2.1',
    progress: 'Hotovo — restartuji do nové verze…' });
  await s.close();
});

// Where the settings page shows a text from outside, an empty or blank one takes no line: the error line stays
// hidden and the checklist gets no detail line.
test('an empty or blank error or detail shows no empty line', async () => {
  const blanks = ['', ' ', '\n', '\u00a0'];
  let refusal = '';
  let detail = '';
  const s = await openSettings({ state: stateSnapshot(), rows: [] }, {
    open_logs: () => refuse(refusal),
    permissions_status: () => ({ os_supported: true, os_version: '', message: null, ready: true,
      mic_peak_db: -120, sys_peak_db: -120,
      items: [{ key: 'microphone', label: 'Mikrofon', state: 'granted', detail, can_request: false,
        can_open_settings: false, optional: false }] }),
  });
  const shown = (selector) => s.page.locator(selector).first().evaluate((e) => getComputedStyle(e).display !== 'none');
  for (const blank of blanks) {
    refusal = blank;
    await s.click('#btn-logs');
    await s.settle();
    assert.equal(await shown('#settings-error'), false, JSON.stringify(blank));
  }
  refusal = 'Adresář s logy nelze otevřít: no handler';
  await s.click('#btn-logs');
  await s.settle();
  assert.equal(await shown('#settings-error'), true, 'a text is shown');

  await s.click('#btn-permissions');
  for (const blank of blanks) {
    detail = blank;
    await s.click('#onb-perm-check');
    await s.settle();
    assert.equal(await s.page.locator('#perm-list li').count(), 1);
    assert.equal(await s.page.locator('#perm-list li > div').count(), 1, 'only the label: ' + JSON.stringify(blank));
  }
  detail = 'Nahrává se z výchozího vstupu „Mikrofon“.';
  await s.click('#onb-perm-check');
  await s.settle();
  assert.equal(await s.page.locator('#perm-list li > div.muted').count(), 1);
  await s.close();
});
