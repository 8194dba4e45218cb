// The onboarding wizard: server address, pairing, permissions checklist and the test recording.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import {
  Harness, Refusal, deferred, mainScript, openMain, refuse, stateSnapshot, wavDataUrl,
} from './harness.mjs';

let h;
before(async () => { h = await Harness.start(); });
after(async () => { await h.stop(); });

const NEW_USER = { onboarding_done: false, paired: false, account: null, server_url: 'https://zapisy.example.org' };

function pairReply(overrides = {}) {
  return { code: 'K7PX-94QD', verify_url: 'https://zapisy.example.org/pair', expires_in: 600, ...overrides };
}

function permissions(overrides = {}) {
  return {
    os_supported: true,
    os_version: '',
    items: [
      { key: 'microphone', label: 'Mikrofon', state: 'granted', detail: null, can_request: false,
        can_open_settings: false, optional: false },
      { key: 'system_audio', label: 'Zvuk systému (ostatní účastníci)', state: 'granted',
        detail: 'Nahrává se z výchozího výstupu „Reproduktory“.', can_request: false, can_open_settings: false,
        optional: true },
    ],
    message: null,
    ready: true,
    mic_peak_db: -120,
    sys_peak_db: -120,
    ...overrides,
  };
}

async function visibleStep(s) {
  const steps = [];
  for (const id of ['step-server', 'step-pair', 'step-permissions', 'step-test']) {
    if (!(await s.hidden('#' + id))) steps.push(id);
  }
  return { steps, progress: await s.text('#wizard-progress'), wizard: !(await s.hidden('#view-onboarding')),
    app: !(await s.hidden('#app')) };
}

test('the server step starts a pairing: code, validity, the pairing page opened, the state read again', async () => {
  const world = { state: stateSnapshot(NEW_USER), rows: [] };
  const start = deferred();
  const s = await openMain(h, world, {
    pair_start: () => start.promise,
    open_web: null,
  });
  assert.deepEqual(await visibleStep(s), { steps: ['step-server'], progress: 'Krok 1 ze 4', wizard: true, app: false });
  await s.page.fill('#onb-server-url', ' zapisy.example.org:8443/cesta ');
  s.forgetCalls();
  await s.click('#onb-server-next');
  await s.waitForCall('pair_start');
  assert.deepEqual(s.commands('pair_start')[0].args, { serverUrl: ' zapisy.example.org:8443/cesta ' });
  assert.equal(await s.text('#pair-status'), 'Zakládám párování…');
  world.state = stateSnapshot({ ...NEW_USER, server_url: 'https://zapisy.example.org:8443' });
  start.resolve(pairReply());
  await s.settle();
  assert.deepEqual(s.commandNames(), ['pair_start', 'get_state', 'open_web']);
  assert.deepEqual(s.commands('open_web')[0].args, { url: 'https://zapisy.example.org/pair' });
  assert.deepEqual(await visibleStep(s), { steps: ['step-pair'], progress: 'Krok 2 ze 4', wizard: true, app: false });
  assert.equal(await s.text('#pair-code'), 'K7PX-94QD');
  assert.equal(await s.text('#pair-status'), 'Zadej kód na párovací stránce a potvrď. Kód platí 10 min.');
  assert.equal(await s.text('#onb-server-error'), '');
  await s.close();
});

test('a refused pairing keeps the server step with the reason under the address', async () => {
  const world = { state: stateSnapshot(NEW_USER), rows: [] };
  const s = await openMain(h, world, {
    pair_start: () => refuse('Adresa serveru musí začínat http:// nebo https://.'),
  });
  await s.page.fill('#onb-server-url', 'ftp://zapisy.example.org');
  s.forgetCalls();
  await s.click('#onb-server-next');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['pair_start']);
  assert.equal(await s.text('#onb-server-error'), 'Adresa serveru musí začínat http:// nebo https://.');
  assert.equal(await s.text('#pair-status'), '');
  assert.deepEqual((await visibleStep(s)).steps, ['step-server']);
  await s.close();
});

test('the validity shown follows the reply: minutes rounded, at least one, ten when none is given', async () => {
  const cases = [[undefined, 10], [0, 10], [600, 10], [30, 1], [-5, 1], [89, 1], [90, 2], [150, 3], [1200, 20]];
  const replies = cases.map(([seconds]) => {
    const reply = pairReply({ code: 'KOD-' + seconds });
    if (seconds === undefined) delete reply.expires_in; else reply.expires_in = seconds;
    return reply;
  });
  const world = { state: stateSnapshot({ ...NEW_USER }), rows: [] };
  const s = await openMain(h, world, {
    pair_start: () => replies.shift(),
    pair_cancel: null,
    open_web: null,
  });
  await s.click('#onb-server-next');
  for (const [seconds, minutes] of cases) {
    await s.settle();
    assert.equal(await s.text('#pair-status'),
      'Zadej kód na párovací stránce a potvrď. Kód platí ' + minutes + ' min.', String(seconds));
    assert.equal(await s.text('#pair-code'), 'KOD-' + seconds);
    if (replies.length) await s.click('#pair-restart');
  }
  await s.close();
});

test('"Nový kód" cancels the attempt first; a failed new code leaves the old one to copy', async () => {
  const world = { state: stateSnapshot({ ...NEW_USER, server_url: 'https://ulozeno.example.org' }), rows: [] };
  let cancel = () => null;
  const s = await openMain(h, world, {
    pair_start: () => pairReply(),
    pair_cancel: () => cancel(),
    open_web: null,
  }, { permissions: ['clipboard-read', 'clipboard-write'] });
  await s.page.fill('#onb-server-url', 'https://napsano.example.org');
  await s.click('#onb-server-next');
  await s.settle();

  s.forgetCalls();
  await s.click('#pair-restart');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['pair_cancel', 'pair_start', 'get_state', 'open_web']);
  assert.deepEqual(s.commands('pair_start')[0].args, { serverUrl: 'https://ulozeno.example.org' },
    'the stored address, not the typed one');

  cancel = () => refuse('nelze');
  s.forgetCalls();
  await s.click('#pair-restart');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['pair_cancel'], 'nothing else happens when the cancel fails');

  cancel = () => null;
  s.script.pair_start = () => refuse('Příliš mnoho pokusů o párování — zkus to znovu za minutu.');
  s.forgetCalls();
  await s.click('#pair-restart');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['pair_cancel', 'pair_start']);
  assert.equal(await s.text('#pair-error'), 'Příliš mnoho pokusů o párování — zkus to znovu za minutu.');
  assert.equal(await s.text('#pair-status'), '');
  assert.equal(await s.text('#pair-code'), 'K7PX-94QD');
  assert.deepEqual((await visibleStep(s)).steps, ['step-pair']);
  await s.click('#pair-copy');
  await s.page.waitForFunction(() => document.getElementById('pair-copy').textContent === 'Zkopírováno');
  assert.equal(await s.page.evaluate(() => navigator.clipboard.readText()), 'K7PX-94QD');
  await s.close();
});

test('copying puts the code on the clipboard and says so for a moment; a refused clipboard says why', async () => {
  const world = { state: stateSnapshot(NEW_USER), rows: [] };
  const s = await openMain(h, world, { pair_start: pairReply(), open_web: null },
    { clock: true, permissions: ['clipboard-read', 'clipboard-write'] });
  // Before any code was issued the button does nothing.
  await s.page.evaluate(() => document.getElementById('pair-copy').click());
  await s.settle();
  assert.equal(await s.text('#pair-copy'), 'Kopírovat');
  await s.click('#onb-server-next');
  await s.settle();
  await s.click('#pair-copy');
  await s.page.waitForFunction(() => document.getElementById('pair-copy').textContent === 'Zkopírováno');
  assert.equal(await s.page.evaluate(() => navigator.clipboard.readText()), 'K7PX-94QD');
  await s.page.clock.runFor(1400);
  assert.equal(await s.text('#pair-copy'), 'Zkopírováno');
  await s.page.clock.runFor(200);
  assert.equal(await s.text('#pair-copy'), 'Kopírovat');
  await s.close();

  const refused = await openMain(h, { state: stateSnapshot(NEW_USER), rows: [] },
    { pair_start: pairReply(), open_web: null },
    { initScript: 'navigator.clipboard.writeText = () => Promise.reject(new DOMException("denied", "NotAllowedError"));' });
  await refused.click('#onb-server-next');
  await refused.settle();
  await refused.click('#pair-copy');
  await refused.settle();
  assert.equal(await refused.text('#pair-error'), 'Kód se nepodařilo zkopírovat, přepiš ho ručně.');
  assert.equal(await refused.text('#pair-copy'), 'Kopírovat');
  await refused.close();
});

test('pairing events: approval moves on, expiry and errors show their detail', async () => {
  const world = { state: stateSnapshot(NEW_USER), rows: [] };
  const s = await openMain(h, world, {
    pair_start: pairReply(), open_web: null, permissions_status: permissions(),
  }, { permissions: ['clipboard-read', 'clipboard-write'] });
  await s.click('#onb-server-next');
  await s.settle();

  s.forgetCalls();
  await s.emit('pairing-event', { status: 'expired', account: null, detail: 'Párovací kód vypršel.' });
  await s.settle();
  assert.equal(await s.text('#pair-error'), 'Párovací kód vypršel.');
  assert.equal(await s.text('#pair-status'), '');
  assert.equal(await s.text('#pair-code'), 'K7PX-94QD');
  await s.emit('pairing-event', { status: 'error', account: null, detail: null });
  await s.settle();
  assert.equal(await s.text('#pair-error'), 'Párování se nepovedlo.');
  await s.emit('pairing-event', { status: 'odd', account: null, detail: 'ignorováno' });
  await s.settle();
  assert.equal(await s.text('#pair-error'), 'Párování se nepovedlo.');
  assert.deepEqual(s.commandNames(), [], 'these events read nothing');

  world.state = stateSnapshot({ ...NEW_USER, paired: true, account: { email: 'jana@example.org', name: null } });
  await s.emit('pairing-event', { status: 'approved', account: { email: 'jana@example.org', name: null }, detail: null });
  await s.settle();
  assert.deepEqual(s.commandNames(), ['get_state', 'permissions_status']);
  assert.equal(await s.text('#pair-status'), 'Spárováno.');
  assert.equal(await s.text('#pair-error'), '');
  assert.deepEqual((await visibleStep(s)).steps, ['step-permissions']);
  assert.equal(await s.text('#wizard-progress'), 'Krok 3 ze 4');
  // The old code stays in the box, but it is no longer the pairing: copying and opening do nothing.
  assert.equal(await s.text('#pair-code'), 'K7PX-94QD');
  s.forgetCalls();
  await s.page.evaluate(() => {
    document.getElementById('pair-copy').click();
    document.getElementById('pair-open').click();
  });
  await s.settle();
  assert.deepEqual(s.commandNames(), []);
  assert.equal(await s.text('#pair-copy'), 'Kopírovat');
  await s.close();
});

test('pairing again from the overview or the settings, and back', async () => {
  const world = { state: stateSnapshot({ paired: false, account: null, server_url: 'https://ulozeno.example.org' }),
    rows: [] };
  const start = deferred();
  let cancel = () => null;
  const s = await openMain(h, world, {
    pair_start: () => start.promise, pair_cancel: () => cancel(), open_web: null,
  });
  await s.page.evaluate(() => { document.getElementById('pair-code').textContent = 'STARY-KOD'; });
  s.forgetCalls();
  await s.click('#btn-pair');
  await s.waitForCall('pair_start');
  // The pairing step shows before the code comes, with whatever the box held.
  assert.deepEqual(await visibleStep(s), { steps: ['step-pair'], progress: 'Krok 2 ze 4', wizard: true, app: false });
  assert.equal(await s.text('#pair-code'), 'STARY-KOD');
  assert.deepEqual(s.commands('pair_start')[0].args, { serverUrl: 'https://ulozeno.example.org' });
  start.resolve(pairReply());
  await s.settle();

  // "Zpět" when onboarding is done leads to the settings, even when the cancel fails.
  cancel = () => refuse('nelze');
  s.forgetCalls();
  await s.page.evaluate(() => { document.getElementById('pair-error').textContent = 'stará chyba'; });
  await s.click('#pair-back');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['pair_cancel', 'get_state']);
  assert.equal(await s.text('#pair-error'), '');
  assert.deepEqual(await visibleStep(s), { steps: ['step-pair'], progress: 'Krok 2 ze 4', wizard: false, app: true });
  assert.equal(await s.visible('#view-settings'), true);

  // "Spárovat znovu" takes the address typed in the settings.
  s.script.pair_start = () => refuse('Server není dostupný — zkontroluj adresu a připojení.');
  await s.page.fill('#server-url', 'https://nova.example.org');
  s.forgetCalls();
  await s.click('#btn-repair');
  await s.settle();
  assert.deepEqual(s.commands('pair_start')[0].args, { serverUrl: 'https://nova.example.org' });
  assert.equal(await s.text('#pair-error'), 'Server není dostupný — zkontroluj adresu a připojení.');
  assert.deepEqual((await visibleStep(s)).steps, ['step-pair']);

  // Approval after onboarding leads to the settings.
  s.script.pair_start = () => pairReply();
  await s.click('#pair-restart');
  await s.settle();
  world.state = stateSnapshot();
  await s.emit('pairing-event', { status: 'approved', account: world.state.account, detail: null });
  await s.settle();
  assert.equal(await s.visible('#view-settings'), true);
  assert.equal(await s.text('#account-line'), 'Jana Nováková — jana@example.org');
  await s.close();
});

test('"Zpět" during onboarding returns to the server step', async () => {
  const world = { state: stateSnapshot(NEW_USER), rows: [] };
  const s = await openMain(h, world, { pair_start: pairReply(), pair_cancel: null, open_web: null });
  await s.click('#onb-server-next');
  await s.settle();
  await s.click('#pair-back');
  await s.settle();
  assert.deepEqual(await visibleStep(s), { steps: ['step-server'], progress: 'Krok 1 ze 4', wizard: true, app: false });
  await s.close();
});

async function checklist(s) {
  return s.page.locator('#perm-list > li').evaluateAll((list) => list.map((li) => ({
    lines: Array.from(li.children).filter((c) => c.tagName === 'DIV' && !c.classList.contains('row'))
      .map((c) => [c.className, c.textContent]),
    buttons: Array.from(li.querySelectorAll('.row button')).map((b) => [b.className, b.textContent, b.disabled]),
  })));
}

test('the permissions checklist: every state, its details and the buttons it offers', async () => {
  const items = [
    { key: 'microphone', label: 'Mikrofon', state: 'denied', detail: 'Mikrofon je <b>zakázaný</b>.', can_request: true,
      can_open_settings: true },
    { key: 'system_audio', label: 'Zvuk systému', state: 'silent', detail: null, can_request: true,
      can_open_settings: false },
    { key: 'detection', label: 'Detekce schůzky', state: 'degraded', detail: 'Jen z titulku.', can_request: false,
      can_open_settings: false },
    { key: 'a', label: 'A', state: 'granted', detail: null, can_request: true, can_open_settings: true },
    { key: 'b', label: 'B', state: 'restricted', detail: null, can_request: false, can_open_settings: true },
    { key: 'c', label: 'C', state: 'undetermined', detail: null, can_request: true, can_open_settings: false },
    { key: 'd', label: 'D', state: 'unknown', detail: null, can_request: false, can_open_settings: false },
  ];
  const world = { state: stateSnapshot({ ...NEW_USER, paired: true }), rows: [] };
  const s = await openMain(h, world, { permissions_status: permissions({ items, ready: false }) });
  assert.deepEqual(await checklist(s), [
    { lines: [['', '✕ Mikrofon — zakázáno'], ['muted', 'Mikrofon je <b>zakázaný</b>.']],
      buttons: [['ghost', 'Povolit', false], ['ghost', 'Otevřít Nastavení', false]] },
    { lines: [['', '⚠ Zvuk systému — nic neslyšíme']], buttons: [['ghost', 'Vyzkoušet', false]] },
    { lines: [['', '? Detekce schůzky — neznámé'], ['muted', 'Jen z titulku.']], buttons: [] },
    { lines: [['', '✓ A — povoleno']], buttons: [] },
    { lines: [['', '✕ B — zakázáno správcem']], buttons: [['ghost', 'Otevřít Nastavení', false]] },
    { lines: [['', '• C — zeptáme se']], buttons: [['ghost', 'Povolit', false]] },
    { lines: [['', '? D — neznámé']], buttons: [] },
  ]);
  assert.equal(await s.page.locator('#perm-list li:nth-child(4) .row').count(), 0, 'no empty button row');
  assert.equal(await s.text('#onb-perm-next'), 'Pokračovat i tak');
  assert.equal(await s.text('#perm-status'), '');
  await s.close();
});

test('asking for a permission disables its buttons and renders the answer; a refusal keeps them disabled', async () => {
  const denied = { key: 'microphone', label: 'Mikrofon', state: 'denied', detail: null, can_request: true,
    can_open_settings: true };
  const world = { state: stateSnapshot({ ...NEW_USER, paired: true }), rows: [] };
  let answer = deferred();
  let openSettings = () => null;
  const s = await openMain(h, world, {
    permissions_status: permissions({ items: [denied, { ...denied, key: 'system_audio', label: 'Zvuk' }], ready: false }),
    request_permissions: () => answer.promise,
    open_privacy_settings: () => openSettings(),
  });
  s.forgetCalls();
  await s.click('#perm-list li:nth-child(2) button:text("Vyzkoušet")');
  await s.waitForCall('request_permissions');
  assert.deepEqual(s.commands('request_permissions')[0].args, { key: 'system_audio' });
  assert.equal(await s.text('#perm-status'), 'Přehrávám zkušební tón…');
  assert.deepEqual((await checklist(s))[1].buttons.map((b) => b[2]), [true, true]);
  assert.deepEqual((await checklist(s))[0].buttons.map((b) => b[2]), [false, false], 'other items stay usable');
  answer.resolve(permissions());
  await s.settle();
  assert.equal(await s.text('#perm-status'), '');
  assert.equal(await s.text('#onb-perm-next'), 'Pokračovat');
  assert.equal((await checklist(s))[0].lines[0][1], '✓ Mikrofon — povoleno');

  s.script.permissions_status = permissions({ items: [denied], ready: false });
  await s.click('#onb-perm-check');
  await s.settle();
  answer = deferred();
  await s.click('#perm-list li:nth-child(1) button:text("Povolit")');
  await s.waitForCall('request_permissions', 2);
  assert.equal(await s.text('#perm-status'), 'Čekám na odpověď…');
  answer.reject(new Refusal('Operace se nedokončila: zrušeno'));
  await s.settle();
  assert.equal(await s.text('#perm-status'), '');
  assert.equal(await s.text('#perm-blocked'), 'Operace se nedokončila: zrušeno');
  assert.deepEqual((await checklist(s))[0].buttons.map((b) => b[2]), [true, true]);

  // A fresh check brings the buttons back; opening the settings names the item.
  await s.click('#onb-perm-check');
  await s.settle();
  s.forgetCalls();
  await s.click('#perm-list li:nth-child(1) button:text("Otevřít Nastavení")');
  await s.settle();
  assert.deepEqual(s.commands('open_privacy_settings').map((c) => c.args), [{ key: 'microphone' }]);
  openSettings = () => refuse('Na tomto systému se nastavení soukromí neotevírá.');
  await s.click('#perm-list li:nth-child(1) button:text("Otevřít Nastavení")');
  await s.settle();
  assert.equal(await s.text('#perm-blocked'), 'Na tomto systému se nastavení soukromí neotevírá.');
  await s.close();
});

test('checking again probes; a refusal of the system replaces the list; a failed check keeps the list', async () => {
  const world = { state: stateSnapshot({ ...NEW_USER, paired: true }), rows: [] };
  let status = deferred();
  const s = await h.open('index.html', mainScript(world, { permissions_status: () => status.promise }));
  await s.waitForCall('check_for_update');
  assert.equal(await s.text('#perm-status'), 'Zjišťuji stav…');
  status.resolve(permissions());
  await s.settle();
  assert.equal(await s.page.locator('#perm-list li').count(), 2);

  status = deferred();
  s.forgetCalls();
  await s.click('#onb-perm-check');
  await s.waitForCall('permissions_status');
  assert.deepEqual(s.commands('permissions_status')[0].args, { probe: true });
  assert.equal(await s.text('#perm-status'), 'Zkouším nahrávání…');
  status.resolve(permissions({ items: [], ready: false,
    message: 'Tato verze Windows (build 9600) není podporovaná — Norvexia Recorder potřebuje Windows 10 nebo novější.' }));
  await s.settle();
  assert.equal(await s.text('#perm-blocked'),
    'Tato verze Windows (build 9600) není podporovaná — Norvexia Recorder potřebuje Windows 10 nebo novější.');
  assert.equal(await s.hidden('#perm-intro'), true);
  assert.equal(await s.hidden('#perm-list'), true);
  assert.equal(await s.visible('#onb-perm-check'), true);
  assert.equal(await s.visible('#onb-perm-next'), true);
  assert.equal(await s.text('#onb-perm-next'), 'Pokračovat i tak');

  status = deferred();
  await s.click('#onb-perm-check');
  status.resolve(permissions());
  await s.settle();
  assert.equal(await s.text('#perm-blocked'), '');
  assert.equal(await s.hidden('#perm-intro'), false);

  status = deferred();
  await s.click('#onb-perm-check');
  status.reject(new Refusal('Operace se nedokončila: panika'));
  await s.settle();
  assert.equal(await s.text('#perm-blocked'), 'Operace se nedokončila: panika');
  assert.equal(await s.text('#perm-status'), '');
  assert.equal(await s.page.locator('#perm-list li').count(), 2, 'the list keeps what it showed');
  await s.close();
});

test('the checklist from the settings: read on entering only, "Hotovo" returns to the settings', async () => {
  const world = { state: stateSnapshot(), rows: [] };
  const s = await openMain(h, world, { permissions_status: permissions() });
  await s.click('#nav-settings');
  s.forgetCalls();
  await s.click('#btn-permissions');
  await s.settle();
  assert.deepEqual(s.commands('permissions_status').map((c) => c.args), [{ probe: false }]);
  assert.deepEqual((await visibleStep(s)).steps, ['step-permissions']);
  assert.equal(await s.text('#onb-perm-next'), 'Hotovo');
  await s.click('#onb-perm-next');
  assert.equal(await s.visible('#view-settings'), true);
  s.forgetCalls();
  await s.click('#btn-permissions');
  await s.settle();
  assert.deepEqual(s.commandNames(), [], 'opening it again shows the previous result');
  await s.close();
});

function testResult(overrides = {}) {
  return {
    file_path: '/home/jana/.local/share/cz.halvorsent.norvexia.recorder/test/zkouska.ogg',
    file_size: 81920,
    duration_ms: 10000,
    audio_url: wavDataUrl(),
    mic_peak_db: -12.4,
    system_peak_db: -120,
    warning: 'Zvuk systému je ticho — pusť si při zkoušce něco nahlas, nebo zkontroluj oprávnění „Pouze nahrávání zvuku systému“.',
    ...overrides,
  };
}

async function toTestStep(s) {
  await s.click('#onb-perm-next');
  assert.deepEqual((await visibleStep(s)).steps, ['step-test']);
  assert.equal(await s.text('#wizard-progress'), 'Krok 4 ze 4');
}

test('the test recording: ten seconds, then its size, length, peaks and warning, and it plays', async () => {
  const world = { state: stateSnapshot({ ...NEW_USER, paired: true }), rows: [] };
  let result = deferred();
  const s = await openMain(h, world, { permissions_status: permissions(), test_recording: () => result.promise });
  await toTestStep(s);
  s.forgetCalls();
  await s.click('#onb-test-run');
  await s.waitForCall('test_recording');
  assert.deepEqual(s.commands('test_recording')[0].args, { seconds: 10 });
  assert.equal(await s.disabled('#onb-test-run'), true);
  assert.equal(await s.text('#onb-test-status'), 'Nahrávám 10 s…');
  const url = wavDataUrl();
  result.resolve(testResult());
  await s.settle();
  assert.equal(await s.disabled('#onb-test-run'), false);
  assert.equal(await s.text('#onb-test-status'),
    'Hotovo: 80 kB, 00:10. Mikrofon -12 dB, zvuk systému ticho — přehraj si ji.');
  assert.equal(await s.text('#onb-test-warning'), testResult().warning);
  assert.equal(await s.visible('#onb-test-audio'), true);
  assert.equal(await s.page.locator('#onb-test-audio').evaluate((a) => a.src), url);
  await s.page.waitForFunction(() => !document.getElementById('onb-test-audio').paused);

  // A second run hides the player and clears the old outcome until the new one comes; then it fails.
  result = deferred();
  await s.click('#onb-test-run');
  await s.waitForCall('test_recording', 2);
  assert.equal(await s.hidden('#onb-test-audio'), true);
  assert.equal(await s.text('#onb-test-warning'), '');
  assert.equal(await s.page.locator('#onb-test-audio').evaluate((a) => a.hasAttribute('src')), false);
  result.reject(new Refusal('Není žádný vstupní zvukový přístroj — připoj mikrofon nebo headset.'));
  await s.settle();
  assert.equal(await s.text('#onb-test-status'), '');
  assert.equal(await s.text('#onb-test-error'), 'Není žádný vstupní zvukový přístroj — připoj mikrofon nebo headset.');
  assert.equal(await s.disabled('#onb-test-run'), false);
  await s.close();
});

test('while a meeting is recorded the test recording stays silent and its controls are off', async () => {
  const world = { state: stateSnapshot({ ...NEW_USER, paired: true, state: 'recording', rec_id: 'r1' }), rows: [] };
  const s = await openMain(h, world, {
    permissions_status: permissions(),
    test_recording: testResult({ warning: null, mic_peak_db: -3.6, system_peak_db: -20.2, file_size: 3565158,
      duration_ms: 60000 }),
  });
  await toTestStep(s);
  await s.click('#onb-test-run');
  await s.settle();
  assert.equal(await s.text('#onb-test-status'),
    'Hotovo: 3.4 MB, 01:00. Mikrofon -4 dB, zvuk systému -20 dB — přehraj si ji.');
  assert.equal(await s.text('#onb-test-warning'), '');
  const player = () => s.page.locator('#onb-test-audio').evaluate((a) => ({ paused: a.paused, controls: a.controls,
    title: a.title }));
  assert.deepEqual(await player(), { paused: true, controls: false,
    title: 'Během nahrávání nelze přehrávat — zvuk by se nahrál do schůzky.' });
  // Playback started while idle is stopped by the next tick of a recording.
  await s.emit('recorder-tick', { state: 'idle', rec_id: null, elapsed_ms: 0,
    levels: { mic_db: -120, system_db: -120 }, warning: null });
  assert.deepEqual(await player(), { paused: true, controls: true, title: '' });
  await s.page.locator('#onb-test-audio').evaluate((a) => a.play());
  await s.page.waitForFunction(() => !document.getElementById('onb-test-audio').paused);
  await s.emit('recorder-tick', { state: 'recording', rec_id: 'r2', elapsed_ms: 500,
    levels: { mic_db: -120, system_db: -120 }, warning: null });
  assert.deepEqual(await player(), { paused: true, controls: false,
    title: 'Během nahrávání nelze přehrávat — zvuk by se nahrál do schůzky.' });
  await s.close();
});

test('"Hotovo" stores the end of onboarding and shows the overview; a failure stays on the step', async () => {
  const world = { state: stateSnapshot({ ...NEW_USER, paired: true }), rows: [] };
  let finish = () => refuse('Chyba lokální databáze: database is locked');
  const s = await openMain(h, world, { permissions_status: permissions(), finish_onboarding: () => finish() });
  await toTestStep(s);
  s.forgetCalls();
  await s.click('#onb-finish');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['finish_onboarding']);
  assert.equal(await s.text('#onb-test-error'), 'Chyba lokální databáze: database is locked');
  assert.deepEqual((await visibleStep(s)).steps, ['step-test']);

  finish = () => {
    world.state = stateSnapshot();
    return null;
  };
  s.forgetCalls();
  await s.click('#onb-finish');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['finish_onboarding', 'get_state', 'list_recordings']);
  assert.equal(await s.visible('#view-main'), true);
  assert.equal(await s.hidden('#view-onboarding'), true);
  assert.deepEqual(await s.classes('#nav-main'), ['tab', 'active']);
  await s.close();
});
