// The main window's script: renders the state that the application owns and turns clicks into commands.
// It never polls: ticks come from the application, everything else is read again after an event or an action.
// Every text from outside (titles, errors, addresses) goes into the page as text, never as markup.
(function () {
  'use strict';

  const bridge = window.__NORVEXIA__;

  function invoke(command, args) {
    if (!bridge) return Promise.reject('Rozhraní aplikace chybí.');
    return bridge.invoke(command, args);
  }

  function $(id) {
    return document.getElementById(id);
  }

  // ---- module state -------------------------------------------------------------------------------------

  let snapshot = null;     // the last get_state reply
  let updateInfo = null;   // the known newer version
  let installing = false;  // an install started from this page is running
  let checking = false;    // a manual update check is running
  let checkNote = null;    // the answer of a manual check that found nothing newer
  let pairing = null;      // the last pair_start reply
  let wizardStep = 0;      // the wizard step shown last
  let bootFailed = false;  // the first state could not be read: the page shows only why
  let unshownTick = null;  // the last tick that came while the window was hidden, not drawn yet

  const STATE_TEXT = new Map([
    ['idle', 'Připraveno'],
    ['recording', 'Nahrávám'],
    ['paused', 'Pozastaveno'],
    ['encoding', 'Zpracovávám nahrávku…'],
  ]);

  const REC_STATE = new Map([
    ['recording', ['⏺', 'nahrává se']],
    ['encoding', ['⏺', 'zpracovávám']],
    ['queued', ['⬆', 'čeká na odeslání']],
    ['uploading', ['⬆', 'nahrává se na server']],
    ['uploaded', ['✓', 'nahráno, zpracovává se']],
    ['published', ['✓✓', 'zpracováno']],
    ['failed', ['⚠', 'chyba']],
    ['deleted', ['🗑', 'smazáno v Norvexia']],
  ]);

  const PERM_STATE = new Map([
    ['granted', ['✓', 'povoleno']],
    ['denied', ['✕', 'zakázáno']],
    ['restricted', ['✕', 'zakázáno správcem']],
    ['undetermined', ['•', 'zeptáme se']],
    ['silent', ['⚠', 'nic neslyšíme']],
    ['unknown', ['?', 'neznámé']],
  ]);

  const UNPAIRED_EVENT_TEXT = 'Zařízení bylo odpojeno — spáruj ho znovu.';
  const PLAYBACK_BLOCKED_TEXT = 'Během nahrávání nelze přehrávat — zvuk by se nahrál do schůzky.';

  // ---- helpers and formats ------------------------------------------------------------------------------

  function show(element, visible) {
    element.classList.toggle('hidden', !visible);
  }

  function textOf(message) {
    return message === undefined || message === null ? '' : String(message);
  }

  // Whether a text from outside has anything to show: an empty or blank one would only be an empty line.
  function hasText(message) {
    return textOf(message).trim() !== '';
  }

  function setError(id, message) {
    $(id).textContent = hasText(message) ? textOf(message) : '';
  }

  function isNumber(value) {
    return typeof value === 'number' && !Number.isNaN(value);
  }

  function isLive(state) {
    return state === 'recording' || state === 'paused';
  }

  // Only web addresses may be opened or made clickable.
  function isWebAddress(url) {
    return typeof url === 'string' && (url.startsWith('https://') || url.startsWith('http://'));
  }

  function pad2(n) {
    return n < 10 ? '0' + n : String(n);
  }

  function fmtElapsed(ms) {
    let seconds = Math.floor((isNumber(ms) ? ms : 0) / 1000);
    if (!(seconds > 0)) seconds = 0;
    const hours = Math.floor(seconds / 3600);
    const minutes = Math.floor((seconds % 3600) / 60);
    const rest = seconds % 60;
    if (hours >= 1) return hours + ':' + pad2(minutes) + ':' + pad2(rest);
    return pad2(minutes) + ':' + pad2(rest);
  }

  function fmtDate(ms) {
    return new Date(ms).toLocaleString('cs-CZ', {
      day: 'numeric', month: 'numeric', hour: '2-digit', minute: '2-digit',
    });
  }

  function fmtSize(bytes) {
    if (!isNumber(bytes) || bytes === 0) return '';
    if (bytes >= 1048576) return (bytes / 1048576).toFixed(1) + ' MB';
    return Math.round(bytes / 1024) + ' kB';
  }

  function fmtDb(db) {
    if (!isNumber(db) || db <= -119) return 'ticho';
    return String(Math.round(db) || 0) + ' dB';
  }

  function fmtMb(bytes) {
    return ((isNumber(bytes) ? bytes : 0) / 1048576).toFixed(1).replace('.', ',') + ' MB';
  }

  function setMeter(element, db) {
    const value = isNumber(db) ? db : -120;
    const fill = Math.min(100, Math.max(0, (value + 60) / 60 * 100));
    element.style.width = fill + '%';
    element.classList.toggle('silent', fill <= 1);
    element.classList.toggle('hot', value > -6);
  }

  // A handler's unexpected end: a command's refusal (a text) is only noted, a fault of the script is an error.
  function reportUnexpected(reason) {
    if (reason instanceof Error) {
      console.error(reason);
    } else {
      console.warn('obsluha skončila předčasně:', textOf(reason));
    }
  }

  function on(id, kind, handler) {
    $(id).addEventListener(kind, function (event) {
      Promise.resolve().then(function () { return handler(event); }).catch(reportUnexpected);
    });
  }

  function listen(name, handler) {
    if (!bridge) return Promise.resolve();
    return bridge.listen(name, function (event) {
      // After a failed boot the page holds only its explanation: there is nothing left to update.
      if (bootFailed) return;
      Promise.resolve().then(function () { return handler(event ? event.payload : undefined); })
        .catch(reportUnexpected);
    }).catch(function (reason) {
      console.error('událost ' + name + ' nelze odebírat: ' + textOf(reason));
    });
  }

  // ---- overview -----------------------------------------------------------------------------------------

  function muteOwnPlaybackWhileRecording(recording) {
    // The system sound capture takes this window's playback too: a test recording played now would end up
    // in the meeting.
    const player = $('onb-test-audio');
    if (!player) return;
    if (recording) {
      if (!player.paused) player.pause();
      player.controls = false;
      player.title = PLAYBACK_BLOCKED_TEXT;
    } else {
      player.controls = true;
      player.title = '';
    }
  }

  function renderState(state, elapsedMs, levels) {
    const live = isLive(state);
    const paired = !snapshot || Boolean(snapshot.paired);

    const label = $('state-label');
    label.textContent = !paired ? 'Nespárováno' : (STATE_TEXT.get(state) || 'Připraveno');
    label.classList.toggle('recording', state === 'recording');

    const elapsed = $('state-elapsed');
    show(elapsed, live);
    elapsed.textContent = fmtElapsed(elapsedMs);

    show($('btn-pair'), !paired);
    show($('btn-record'), paired && !live);
    show($('btn-pause'), paired && live);
    show($('btn-stop'), paired && live);
    $('btn-pause').textContent = state === 'paused' ? 'Pokračovat' : 'Pauza';

    let note = '';
    if (!paired) {
      note = 'Připoj aplikaci ke svému účtu, teprve pak lze nahrávat.';
    } else if (snapshot && snapshot.problem) {
      note = 'Poslední odeslání selhalo — viz seznam níže.';
    } else if (snapshot && snapshot.uploading) {
      note = 'Odesílám nahrávku na server…';
    }
    $('state-note').textContent = note;
    setError('state-warning', snapshot ? snapshot.warning : null);

    setMeter($('meter-mic'), levels ? levels.mic_db : -120);
    setMeter($('meter-system'), levels ? levels.system_db : -120);
    muteOwnPlaybackWhileRecording(live);
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function recordingItem(row) {
    const [icon, stateText] = REC_STATE.get(row.state) || ['•', textOf(row.state)];
    const item = element('li', 'rec');
    item.appendChild(element('span', 'rec-icon', icon));

    const body = element('div', 'rec-body');
    const started = fmtDate(row.started_at_ms);
    const title = typeof row.title_hint === 'string' && row.title_hint !== '' ? row.title_hint : 'Nahrávka z ' + started;
    body.appendChild(element('div', 'rec-title', title));
    const meta = [started, stateText];
    if (isNumber(row.duration_ms) && row.duration_ms !== 0) meta.push(fmtElapsed(row.duration_ms));
    if (isNumber(row.file_size) && row.file_size !== 0) meta.push(fmtSize(row.file_size));
    body.appendChild(element('div', 'rec-meta', meta.join(' · ')));
    if (hasText(row.last_error)) {
      body.appendChild(element('div', 'rec-meta rec-error', textOf(row.last_error)));
    }
    item.appendChild(body);

    if (row.state === 'published' && isWebAddress(row.web_url)) {
      item.classList.add('clickable');
      item.title = 'Otevřít zápis v Norvexia';
      item.addEventListener('click', function () {
        open(row.web_url).catch(reportUnexpected);
      });
    } else if (row.state === 'failed' && row.file_path) {
      const retry = element('button', 'ghost', 'Zkusit znovu');
      retry.type = 'button';
      retry.addEventListener('click', function () {
        retry.disabled = true;
        invoke('retry_recording', { recId: row.id }).then(function () {
          return refreshAll();
        }, function (reason) {
          setError('main-error', reason);
          retry.disabled = false;
        }).catch(reportUnexpected);
      });
      item.appendChild(retry);
    }
    return item;
  }

  function renderRecordings(rows) {
    const list = $('recordings');
    const items = Array.isArray(rows) ? rows : [];
    list.replaceChildren();
    show($('recordings-empty'), items.length === 0);
    for (const row of items) list.appendChild(recordingItem(row || {}));
  }

  async function refreshState() {
    const reply = await invoke('get_state');
    snapshot = reply;
    unshownTick = null;  // the state just read is newer than any tick not yet drawn
    renderState(reply.state, reply.elapsed_ms, reply.levels);
    renderSettings();
    return reply;
  }

  function refreshRecordings() {
    return invoke('list_recordings', { limit: 20 }).then(renderRecordings, function (reason) {
      setError('main-error', reason);
    });
  }

  async function refreshAll() {
    await refreshState();
    await refreshRecordings();
  }

  function open(url) {
    return invoke('open_web', { url: textOf(url) }).then(function () {}, function (reason) {
      setError('main-error', reason);
    });
  }

  function showApp(view) {
    show($('view-onboarding'), false);
    show($('app'), true);
    show($('view-main'), view === 'main');
    show($('view-settings'), view === 'settings');
    $('nav-main').classList.toggle('active', view === 'main');
    $('nav-settings').classList.toggle('active', view === 'settings');
  }

  on('nav-main', 'click', function () { showApp('main'); });
  on('nav-settings', 'click', function () { showApp('settings'); });

  on('btn-record', 'click', async function () {
    setError('main-error', '');
    try {
      await invoke('start_recording');
    } catch (reason) {
      setError('main-error', reason);
    }
    await refreshAll();
  });

  on('btn-pause', 'click', async function () {
    setError('main-error', '');
    const command = snapshot && snapshot.state === 'paused' ? 'resume_recording' : 'pause_recording';
    try {
      await invoke(command);
    } catch (reason) {
      setError('main-error', reason);
    }
    await refreshState();
  });

  on('btn-stop', 'click', async function () {
    const button = $('btn-stop');
    setError('main-error', '');
    button.disabled = true;
    try {
      await invoke('stop_recording');
    } catch (reason) {
      setError('main-error', reason);
    }
    button.disabled = false;
    await refreshAll();
  });

  on('btn-pair', 'click', async function () {
    showWizard(1);
    await startPairing(snapshot ? snapshot.server_url : $('onb-server-url').value, 'pair-error');
  });

  // ---- onboarding wizard --------------------------------------------------------------------------------

  const STEP_CARDS = ['step-server', 'step-pair', 'step-permissions', 'step-test'];

  function showWizard(step) {
    const entering = step !== wizardStep;
    wizardStep = step;
    show($('app'), false);
    show($('view-onboarding'), true);
    $('wizard-progress').textContent = 'Krok ' + (step + 1) + ' ze 4';
    STEP_CARDS.forEach(function (id, index) { show($(id), index === step); });
    // Arriving reads the status cheaply; capturing sound is what the step's buttons are for.
    if (step === 2 && entering) refreshPermissions(false).catch(reportUnexpected);
  }

  async function startPairing(serverUrl, errorId) {
    setError(errorId, '');
    $('pair-status').textContent = 'Zakládám párování…';
    let reply;
    try {
      reply = await invoke('pair_start', { serverUrl: textOf(serverUrl) });
    } catch (reason) {
      setError(errorId, reason);
      $('pair-status').textContent = '';
      return false;
    }
    pairing = reply || {};
    $('pair-code').textContent = textOf(pairing.code);
    const seconds = isNumber(pairing.expires_in) && pairing.expires_in !== 0 ? pairing.expires_in : 600;
    const minutes = Math.max(1, Math.round(seconds / 60));
    $('pair-status').textContent = 'Zadej kód na párovací stránce a potvrď. Kód platí ' + minutes + ' min.';
    showWizard(1);
    await refreshState();
    await open(pairing.verify_url);
    return true;
  }

  on('onb-server-next', 'click', function () {
    return startPairing($('onb-server-url').value, 'onb-server-error');
  });

  let copyReset = null;
  on('pair-copy', 'click', async function () {
    if (!pairing) return;
    const button = $('pair-copy');
    try {
      await navigator.clipboard.writeText(textOf(pairing.code));
    } catch (reason) {
      setError('pair-error', 'Kód se nepodařilo zkopírovat, přepiš ho ručně.');
      return;
    }
    button.textContent = 'Zkopírováno';
    clearTimeout(copyReset);
    copyReset = setTimeout(function () { button.textContent = 'Kopírovat'; }, 1500);
  });

  on('pair-open', 'click', function () {
    if (pairing) return open(pairing.verify_url);
  });

  on('pair-restart', 'click', async function () {
    try {
      await invoke('pair_cancel');
    } catch (reason) {
      return;
    }
    await startPairing(snapshot ? snapshot.server_url : $('onb-server-url').value, 'pair-error');
  });

  on('pair-back', 'click', async function () {
    try {
      await invoke('pair_cancel');
    } catch (reason) {
      // Going back does not depend on it: a pairing that goes on ends when its code expires.
    }
    pairing = null;
    setError('pair-error', '');
    await refreshState();
    if (snapshot.onboarding_done) {
      showApp('settings');
    } else {
      showWizard(0);
    }
  });

  async function onPairingEvent(payload) {
    const status = payload ? payload.status : undefined;
    if (status === 'approved') {
      pairing = null;
      await refreshState();
      $('pair-status').textContent = 'Spárováno.';
      setError('pair-error', '');
      if (!snapshot.onboarding_done) {
        showWizard(2);
      } else {
        showApp('settings');
      }
    } else if (status === 'expired' || status === 'error') {
      setError('pair-error', hasText(payload.detail) ? payload.detail : 'Párování se nepovedlo.');
      $('pair-status').textContent = '';
    }
  }

  function permissionItem(item) {
    const [icon, stateText] = PERM_STATE.get(item.state) || PERM_STATE.get('unknown');
    const entry = element('li');
    entry.appendChild(element('div', '', icon + ' ' + textOf(item.label) + ' — ' + stateText));
    if (hasText(item.detail)) {
      entry.appendChild(element('div', 'muted', textOf(item.detail)));
    }
    const row = element('div', 'row');
    if (item.can_request && item.state !== 'granted') {
      const ask = element('button', 'ghost', item.key === 'system_audio' ? 'Vyzkoušet' : 'Povolit');
      ask.type = 'button';
      ask.addEventListener('click', function () {
        for (const button of row.querySelectorAll('button')) button.disabled = true;
        $('perm-status').textContent = item.key === 'system_audio' ? 'Přehrávám zkušební tón…' : 'Čekám na odpověď…';
        invoke('request_permissions', { key: textOf(item.key) }).then(function (status) {
          renderPermissions(status);
          $('perm-status').textContent = '';
        }, function (reason) {
          $('perm-status').textContent = '';
          setError('perm-blocked', reason);
        }).catch(reportUnexpected);
      });
      row.appendChild(ask);
    }
    if (item.can_open_settings && item.state !== 'granted') {
      const settings = element('button', 'ghost', 'Otevřít Nastavení');
      settings.type = 'button';
      settings.addEventListener('click', function () {
        invoke('open_privacy_settings', { key: textOf(item.key) }).catch(function (reason) {
          setError('perm-blocked', reason);
        });
      });
      row.appendChild(settings);
    }
    if (row.childElementCount > 0) entry.appendChild(row);
    return entry;
  }

  function renderPermissions(status) {
    const list = $('perm-list');
    const message = status ? status.message : null;
    list.replaceChildren();
    setError('perm-blocked', message);
    show($('perm-intro'), !message);
    show(list, !message);
    const items = status && Array.isArray(status.items) ? status.items : [];
    for (const item of items) list.appendChild(permissionItem(item || {}));
    let next = 'Pokračovat i tak';
    if (snapshot && snapshot.onboarding_done) {
      next = 'Hotovo';
    } else if (status && status.ready) {
      next = 'Pokračovat';
    }
    $('onb-perm-next').textContent = next;
  }

  async function refreshPermissions(probe) {
    $('perm-status').textContent = probe ? 'Zkouším nahrávání…' : 'Zjišťuji stav…';
    let status;
    try {
      status = await invoke('permissions_status', { probe: Boolean(probe) });
    } catch (reason) {
      $('perm-status').textContent = '';
      setError('perm-blocked', reason);
      return;
    }
    renderPermissions(status);
    $('perm-status').textContent = '';
  }

  on('onb-perm-check', 'click', function () { return refreshPermissions(true); });

  on('onb-perm-next', 'click', function () {
    if (snapshot && snapshot.onboarding_done) {
      showApp('settings');
    } else {
      showWizard(3);
    }
  });

  on('onb-test-run', 'click', async function () {
    const button = $('onb-test-run');
    const player = $('onb-test-audio');
    button.disabled = true;
    setError('onb-test-error', '');
    setError('onb-test-warning', '');
    show(player, false);
    player.pause();
    player.removeAttribute('src');
    $('onb-test-status').textContent = 'Nahrávám 10 s…';
    try {
      const result = await invoke('test_recording', { seconds: 10 });
      $('onb-test-status').textContent = 'Hotovo: ' + fmtSize(result.file_size) + ', ' + fmtElapsed(result.duration_ms) +
        '. ' + 'Mikrofon ' + fmtDb(result.mic_peak_db) + ', zvuk systému ' + fmtDb(result.system_peak_db) +
        ' — přehraj si ji.';
      setError('onb-test-warning', result.warning);
      player.src = textOf(result.audio_url);
      show(player, true);
      if (!(snapshot && isLive(snapshot.state))) {
        // Autoplay may be refused; the controls are there either way.
        player.play().catch(function () {});
      }
    } catch (reason) {
      $('onb-test-status').textContent = '';
      setError('onb-test-error', reason);
    }
    button.disabled = false;
  });

  on('onb-finish', 'click', async function () {
    try {
      await invoke('finish_onboarding');
    } catch (reason) {
      setError('onb-test-error', reason);
      return;
    }
    await refreshAll();
    showApp('main');
  });

  // ---- settings and updates -----------------------------------------------------------------------------

  function renderSettings() {
    if (!snapshot) return;
    const account = snapshot.account;
    let line = 'Nespárováno';
    if (account) {
      line = account.name ? textOf(account.name) + ' — ' + textOf(account.email) : textOf(account.email);
    }
    $('account-line').textContent = line;
    $('btn-unpair').disabled = !snapshot.paired;
    $('server-url').value = textOf(snapshot.server_url);
    for (const radio of document.querySelectorAll('input[name="auto-mode"]')) {
      radio.checked = radio.value === snapshot.auto_mode;
    }
    $('autostart').checked = Boolean(snapshot.autostart);
    $('app-version').textContent = textOf(snapshot.app_version);
    renderUpdate();
  }

  function updateNote() {
    if (installing) return null;
    if (!updateInfo) return checkNote;
    if (updateInfo.installable) {
      return 'Aplikace se umí aktualizovat sama: stáhne novou verzi, ověří podpis a restartuje se. ' +
        'Během nahrávání to nejde — nejdřív nahrávání zastav.';
    }
    return 'Pro tenhle systém se aplikace sama aktualizovat neumí — stáhni novou verzi ručně.';
  }

  function renderUpdate() {
    const badge = $('update-badge');
    show(badge, Boolean(updateInfo));
    badge.textContent = updateInfo ? 'nová verze ' + textOf(updateInfo.version) : '';
    const note = updateNote();
    $('update-note').textContent = textOf(note);
    show($('update-note'), Boolean(note));
    show($('btn-install-update'), Boolean(updateInfo && updateInfo.installable) && !installing);
    show($('btn-download'), Boolean(updateInfo && updateInfo.url) && !installing);
    $('btn-check-update').disabled = installing || checking;
  }

  function applyOutcome(outcome, manual) {
    const result = outcome || {};
    updateInfo = result.update || null;
    if (hasText(result.problem)) {
      // Nothing answered: say why, and do not claim that the version is current.
      checkNote = null;
      setError('settings-error', result.problem);
    } else if (updateInfo) {
      checkNote = null;
    } else if (manual) {
      checkNote = 'Máš nejnovější verzi (' + textOf(result.current) + ').';
    }
    renderUpdate();
  }

  function renderProgress(progress) {
    show($('update-progress'), true);
    const bar = $('update-bar');
    const text = $('update-progress-text');
    if (!progress) {
      bar.style.width = '0%';
      text.textContent = 'Připravuji aktualizaci…';
    } else {
      // A payload without a count has received nothing yet.
      const downloaded = isNumber(progress.downloaded) ? progress.downloaded : 0;
      if (isNumber(progress.total) && progress.total !== 0) {
        const pct = Math.min(100, Math.round(downloaded / progress.total * 100));
        bar.style.width = pct + '%';
        text.textContent = 'Stahuji novou verzi… ' + fmtMb(downloaded) + ' / ' + fmtMb(progress.total) +
          ' (' + pct + ' %)';
      } else {
        // No length announced: show movement, not a made-up share.
        bar.style.width = '100%';
        text.textContent = 'Stahuji novou verzi… ' + fmtMb(downloaded);
      }
    }
  }

  on('btn-unpair', 'click', async function () {
    setError('settings-error', '');
    try {
      await invoke('unpair');
    } catch (reason) {
      setError('settings-error', reason);
    }
    await refreshAll();
  });

  on('btn-repair', 'click', async function () {
    const url = $('server-url').value;
    showWizard(1);
    await startPairing(url, 'pair-error');
  });

  for (const radio of document.querySelectorAll('input[name="auto-mode"]')) {
    radio.addEventListener('change', function () {
      (async function () {
        setError('settings-error', '');
        try {
          await invoke('set_auto_mode', { mode: radio.value });
        } catch (reason) {
          setError('settings-error', reason);
        }
        await refreshState();
      })().catch(reportUnexpected);
    });
  }

  on('autostart', 'change', async function () {
    setError('settings-error', '');
    try {
      await invoke('set_autostart', { enabled: $('autostart').checked });
    } catch (reason) {
      setError('settings-error', reason);
    }
    await refreshState();
  });

  on('btn-logs', 'click', function () {
    setError('settings-error', '');
    return invoke('open_logs').catch(function (reason) { setError('settings-error', reason); });
  });

  on('btn-web', 'click', function () {
    if (snapshot) return open(snapshot.server_url);
  });

  on('btn-permissions', 'click', function () { showWizard(2); });

  on('btn-download', 'click', function () {
    if (updateInfo) return open(updateInfo.url);
  });

  on('btn-check-update', 'click', async function () {
    const button = $('btn-check-update');
    setError('settings-error', '');
    const caption = button.textContent;
    checking = true;
    button.disabled = true;
    button.textContent = 'Kontroluji…';
    try {
      // Forced: the button must not answer from a day-old result.
      applyOutcome(await invoke('check_for_update', { force: true }), true);
    } catch (reason) {
      setError('settings-error', reason);
    }
    button.textContent = caption;
    checking = false;
    button.disabled = false;
    renderUpdate();
  });

  on('btn-install-update', 'click', async function () {
    setError('settings-error', '');
    installing = true;
    renderUpdate();
    renderProgress(null);
    try {
      await invoke('install_update');
    } catch (reason) {
      installing = false;
      show($('update-progress'), false);
      setError('settings-error', reason);
      renderUpdate();
      return;
    }
    // Normally the process is replaced before any reply comes.
    $('update-progress-text').textContent = 'Hotovo — restartuji do nové verze…';
  });

  // ---- window events and boot ---------------------------------------------------------------------------

  // While the window is hidden nobody sees the state card: a tick then only keeps what it says, and the card
  // is drawn from the latest one as the window is shown. The page still takes every tick, so a warning and a
  // recording that starts (the test player must not play into it) are known at once.
  function onTick(payload) {
    const tick = payload || {};
    if (snapshot) snapshot.warning = tick.warning === undefined ? null : tick.warning;
    if (document.hidden) {
      unshownTick = tick;
      if (isLive(tick.state)) muteOwnPlaybackWhileRecording(true);
      return;
    }
    renderState(tick.state, tick.elapsed_ms, tick.levels);
  }

  document.addEventListener('visibilitychange', function () {
    if (document.hidden || !unshownTick || bootFailed) return;
    const tick = unshownTick;
    unshownTick = null;
    renderState(tick.state, tick.elapsed_ms, tick.levels);
  });

  async function onRecorderEvent(payload) {
    const type = payload ? payload.type : undefined;
    await refreshState();
    await refreshRecordings();
    if (type === 'unpaired') setError('main-error', UNPAIRED_EVENT_TEXT);
  }

  function onUpdateAvailable(payload) {
    updateInfo = payload || null;
    checkNote = null;
    renderUpdate();
  }

  function onUpdateProgress(payload) {
    if (!installing) return;
    renderProgress(payload);
  }

  async function boot() {
    try {
      await refreshState();
    } catch (reason) {
      bootFailed = true;
      document.body.replaceChildren(document.createTextNode('Aplikaci nelze načíst: ' + textOf(reason)));
      return;
    }
    $('onb-server-url').value = textOf(snapshot.server_url);
    if (!snapshot.onboarding_done) {
      showWizard(snapshot.paired ? 2 : 0);
    } else {
      showApp('main');
    }
    await refreshRecordings();
    let outcome;
    try {
      outcome = await invoke('check_for_update', { force: false });
    } catch (reason) {
      return;  // the application's own background check reports through "update-available"
    }
    applyOutcome(outcome, false);
  }

  const subscriptions = [
    listen('recorder-tick', onTick),
    listen('recorder-event', onRecorderEvent),
    listen('pairing-event', onPairingEvent),
    listen('update-available', onUpdateAvailable),
    listen('update-progress', onUpdateProgress),
  ];
  // The handlers are in place before the first state is read, so no change can fall between the two.
  Promise.all(subscriptions).then(boot).catch(reportUnexpected);
})();
