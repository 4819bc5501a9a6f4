(function () {
  if (window.__twQuizlet) return;
  window.__twQuizlet = true;
  var TICK_MS = __TW_TICK_MS__;
  var BOT_CHECK = /press ?& ?hold|verify you are human|just a moment|access to this page has been denied/i;
  var seen = new Set(), lines = [], ticks = 0, settled = 0, challengeSent = false;

  function send(payload) {
    try {
      var bridge = window.__TW_IMPORT__;
      if (bridge && bridge.emit) {
        console.log('[tw-quizlet] sending via event interface, length=' + payload.text.length);
        return bridge.emit('quizlet-text', payload);
      }
      var handlers = window.webkit && window.webkit.messageHandlers;
      if (handlers && handlers.tw) {
        console.log('[tw-quizlet] sending via command bridge, length=' + payload.text.length);
        return handlers.tw.postMessage({ cmd: 'plugin:event|emit', args: { event: 'quizlet-text', payload: payload } });
      }
      console.log('[tw-quizlet] no bridge: the text cannot be returned');
    } catch (e) {
      console.log('[tw-quizlet] emit error: ' + e);
    }
  }

  function reveal() {
    if (challengeSent) return;
    challengeSent = true;
    try { window.__TW_IMPORT__.emit('quizlet-challenge', {}); } catch (e) {}
    console.log('[tw-quizlet] bot check — asking the app to reveal the window so you can solve it');
  }

  function collect() {
    var text = document.body ? (document.body.innerText || '') : '';
    text.split('\n').forEach(function (line) {
      if (line !== '' && !seen.has(line)) {
        seen.add(line);
        lines.push(line);
      }
    });
  }

  // The first `limit` units, less one when the cut would split a surrogate pair: half a character
  // cannot be sent.
  function firstUnits(text, limit) {
    var cut = text.slice(0, limit);
    var last = cut.charCodeAt(cut.length - 1);
    return text.length > limit && last >= 0xD800 && last <= 0xDBFF ? cut.slice(0, -1) : cut;
  }

  var timer = setInterval(function () {
    ticks += 1;
    collect();
    var whole = document.body ? (document.body.innerText || '') : '';
    if (BOT_CHECK.test(whole)) {
      reveal();
      return;
    }
    if (!document.body) return;
    var viewport = window.innerHeight;
    var atBottom = window.scrollY + viewport >= (document.body.scrollHeight || 0) - 6;
    if (!atBottom) {
      try { window.scrollBy(0, Math.round(0.85 * viewport)); } catch (e) {}
      settled = 0;
    } else {
      settled += 1;
    }
    var joined = lines.join('\n');
    console.log('[tw-quizlet] tries=' + ticks + ' uniqueLines=' + lines.length + ' accLen=' + joined.length +
                ' atBottom=' + atBottom + ' settled=' + settled);
    if ((atBottom && settled >= 3 && joined.length > 400) || ticks >= 90) {
      clearInterval(timer);
      send({ title: document.title || '', text: firstUnits(joined, 150000) });
    }
  }, TICK_MS);
})();
