// Sends the program malformed calls, one at a time, and reports how each was answered.
const bridge = window.__NORVEXIA__;
const channel = window.webkit.messageHandlers.norvexia;

async function settle(promise) {
  try {
    return { resolved: await promise };
  } catch (e) {
    return { rejected: e };
  }
}

function nested(depth) {
  let value = 'dno';
  for (let i = 0; i < depth; i++) value = [value];
  return value;
}

const calls = {
  idAsText: ['plugin:event|unlisten', { event: 'x', id: 'abc' }],
  idMissing: ['plugin:event|unlisten', { event: 'x' }],
  idNegative: ['plugin:event|unlisten', { event: 'x', id: -1 }],
  idHuge: ['plugin:event|unlisten', { event: 'x', id: 2 ** 64 }],
  idFraction: ['plugin:event|unlisten', { event: 'x', id: 1.5 }],
  arrayForObject: ['plugin:event|listen', ['recorder-tick']],
  textForObject: ['plugin:event|listen', 'recorder-tick'],
  eventAsNumber: ['plugin:event|listen', { event: 1e308 }],
  eventAsObject: ['plugin:event|emit', { event: { name: 'recorder-tick' } }],
  deepPayload: ['plugin:event|emit', { event: 'x', payload: nested(5000) }],
  loneSurrogate: ['plugin:event|listen', { event: 'zvuk\uD800' }],
  loneSurrogateCommand: ['get_state\uDC00', {}],
  handlerThrows: ['list', { limit: 'dvacet' }],
};

window.addEventListener('load', async function () {
  const results = {};
  for (const [name, [command, args]] of Object.entries(calls)) {
    results[name] = await settle(bridge.invoke(command, args));
  }
  // Posted past the bridge: nothing can be answered, and nothing may break.
  channel.postMessage('nesmysl');
  channel.postMessage('7\n{"cmd":');
  channel.postMessage({ cmd: 'list' });
  results.afterwards = await settle(bridge.invoke('echo', { text: 'pořád tu' }));
  await bridge.invoke('report', { results: results });
});
