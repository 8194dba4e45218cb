// Exercises the bridge and reports what it saw through the "report" command.
const bridge = window.__NORVEXIA__;
const violations = [];
document.addEventListener('securitypolicyviolation', function (e) {
  violations.push(e.violatedDirective + ' ' + e.blockedURI);
});

async function settle(promise) {
  try {
    return { resolved: await promise };
  } catch (e) {
    return { rejected: e };
  }
}

window.addEventListener('load', async function () {
  const results = {
    inlineRan: window.inlineRan === true,
    echo: await settle(bridge.invoke('echo', { text: 'ahoj' })),
    nothing: await settle(bridge.invoke('nothing')),
    refused: await settle(bridge.invoke('refuse')),
    unknown: await settle(bridge.invoke('no_such')),
    show: await settle(bridge.invoke('plugin:window|show')),
    version: await settle(bridge.invoke('plugin:app|version')),
    styleColor: getComputedStyle(document.getElementById('styled')).color,
    violations: violations,
    policy: await fetch('/bridge.html').then(function (r) {
      return r.headers.get('Content-Security-Policy');
    }, function (e) { return 'fetch failed: ' + e; }),
    bridgeReplaced: false,
    hidden: document.hidden
  };
  try {
    window.__NORVEXIA__ = null;
  } catch (e) { /* frozen property: fine */ }
  results.bridgeReplaced = window.__NORVEXIA__ !== bridge;
  await bridge.listen('recorder-tick', function (event) {
    bridge.invoke('report', { kind: 'event', event: event.event, payload: event.payload, hidden: document.hidden });
  });
  document.addEventListener('visibilitychange', function () {
    bridge.invoke('report', { kind: 'visibility', hidden: document.hidden });
  });
  await bridge.invoke('report', { kind: 'results', results: results });
});
