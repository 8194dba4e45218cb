// Drives the program's own commands as the main page does and reports what it received through "report".
const bridge = window.__NORVEXIA__;
const events = [];

function waitFor(predicate) {
  return new Promise(function (resolve) {
    (function check() {
      if (predicate()) resolve(); else setTimeout(check, 10);
    })();
  });
}

async function settle(promise) {
  try {
    return { resolved: await promise };
  } catch (e) {
    return { rejected: e };
  }
}

window.addEventListener('load', async function () {
  await bridge.listen('recorder-event', function (event) { events.push(event.payload); });
  const state = await bridge.invoke('get_state');
  const emptyList = await bridge.invoke('list_recordings', { limit: 5 });
  const id = await bridge.invoke('start_recording');
  await waitFor(function () {
    return events.some(function (e) { return e.type === 'state_changed' && e.state === 'recording'; });
  });
  const recording = await bridge.invoke('get_state');
  const row = await bridge.invoke('stop_recording');
  await waitFor(function () {
    return events.some(function (e) { return e.type === 'recording_queued'; });
  });
  const list = await bridge.invoke('list_recordings', { limit: 5 });
  const badArgument = await settle(bridge.invoke('list_recordings', { limit: '5' }));
  await bridge.invoke('report', {
    state: JSON.stringify(state),
    stateKeys: Object.keys(state),
    levels: state.levels,
    emptyList: JSON.stringify(emptyList),
    id: id,
    recording: JSON.stringify(recording),
    row: JSON.stringify(row),
    rowKeys: Object.keys(row),
    list: JSON.stringify(list),
    badArgument: badArgument,
    events: events.map(function (e) { return JSON.stringify(e); })
  });
});
