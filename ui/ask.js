// The ask window's script: shows the detected meeting and turns the answer into a command. The application
// opens and closes the window; the meeting's title comes by command and goes into the page as text.
(function () {
  'use strict';

  // The window opens without focus over whatever the user was doing: a click already on its way there must
  // not answer the question, so both buttons stay inert for a moment.
  const ARM_AFTER_MS = 300;
  const FALLBACK_TITLE = 'Detekován hovor';

  const bridge = window.__NORVEXIA__;
  const yes = document.getElementById('ask-yes');
  const no = document.getElementById('ask-no');
  const meeting = document.getElementById('ask-meeting');
  const error = document.getElementById('ask-error');

  function invoke(command) {
    if (!bridge) return Promise.reject('Rozhraní aplikace chybí.');
    return bridge.invoke(command);
  }

  yes.disabled = true;
  no.disabled = true;
  setTimeout(function () {
    yes.disabled = false;
    no.disabled = false;
  }, ARM_AFTER_MS);

  invoke('ask_title').then(function (title) {
    meeting.textContent = typeof title === 'string' && title !== '' ? title : FALLBACK_TITLE;
  }, function () {
    meeting.textContent = FALLBACK_TITLE;
  });

  yes.addEventListener('click', function () {
    invoke('ask_accept').catch(function (reason) {
      error.textContent = reason === undefined || reason === null ? '' : String(reason);
    });
  });

  no.addEventListener('click', function () {
    invoke('ask_dismiss').catch(function () {});
  });
})();
