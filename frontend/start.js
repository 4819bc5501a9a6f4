// Start page: shows that the program runs, calls commands through the page bridge and lists events.
(function () {
  'use strict';
  var bridge = window.__TW__;
  var $ = function (id) { return document.getElementById(id); };

  function show(element, text, isError) {
    element.textContent = text;
    element.classList.toggle('error', Boolean(isError));
  }

  if (!bridge) {
    show($('version'), 'Version: unknown (the native bridge is not available)', true);
    return;
  }

  // The main window starts hidden; the page shows it once it is ready to be seen.
  bridge.invoke('plugin:window|show');

  bridge.invoke('plugin:app|version').then(function (version) {
    show($('version'), 'Version ' + version);
  }, function (error) {
    show($('version'), 'Version: unknown (' + error + ')', true);
  });

  $('call-form').addEventListener('submit', function (e) {
    e.preventDefault();
    var args;
    try {
      args = JSON.parse($('args').value || '{}');
    } catch (err) {
      show($('reply'), 'Arguments are not JSON: ' + err.message, true);
      return;
    }
    show($('reply'), '…');
    bridge.invoke($('command').value.trim(), args).then(function (reply) {
      show($('reply'), JSON.stringify(reply, null, 2));
    }, function (error) {
      show($('reply'), String(error), true);
    });
  });

  $('listen-form').addEventListener('submit', function (e) {
    e.preventDefault();
    var name = $('event').value.trim();
    if (!name) return;
    bridge.listen(name, function (event) {
      var item = document.createElement('li');
      item.textContent = event.event + ' ' + JSON.stringify(event.payload);
      $('events').appendChild(item);
    }).then(function () {
      var item = document.createElement('li');
      item.textContent = 'listening to ' + name;
      $('events').appendChild(item);
    }, function (error) {
      show($('reply'), String(error), true);
    });
  });
})();
