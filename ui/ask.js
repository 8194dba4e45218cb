// Interim page: shows the pending meeting title, or the error text.
(function () {
  const bridge = window.__NORVEXIA__;
  bridge.invoke('ask_title').then(function (title) {
    document.getElementById('ask-title').textContent = title || '';
  }, function (text) {
    const line = document.getElementById('error-line');
    line.textContent = String(text);
    line.classList.remove('hidden');
  });
})();
