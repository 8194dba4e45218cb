// Tries to leave the program's origin in several ways, then reports where it is.
window.addEventListener('load', function () {
  const start = location.href;
  const opened = window.open('https://example.org/popup');
  location.href = 'http://127.0.0.1:45678/elsewhere';
  setTimeout(function () { document.getElementById('away').click(); }, 400);
  setTimeout(function () {
    window.__NORVEXIA__.invoke('report', { start: start, href: location.href, opened: opened !== null });
  }, 1200);
});
