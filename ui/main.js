// Interim page: asks for the state once and shows either the state name or the error text.
(function () {
  const bridge = window.__NORVEXIA__;
  const stateText = document.getElementById('state-text');
  const errorLine = document.getElementById('error-line');

  function showError(text) {
    errorLine.textContent = String(text);
    errorLine.classList.remove('hidden');
  }

  function refreshState() {
    bridge.invoke('get_state').then(function (snapshot) {
      stateText.textContent = snapshot && snapshot.state ? snapshot.state : '';
      errorLine.classList.add('hidden');
    }, showError);
  }

  bridge.listen('recorder-event', refreshState);
  refreshState();
})();
