(function () {
  if (window.__twWebExtract) return;
  window.__twWebExtract = true;
  var TICK_MS = __TW_TICK_MS__;
  var BOT_CHECK = /just a moment|verify you are human|checking your browser|press ?& ?hold|are you a robot|attention required|enable javascript and cookies/i;
  var ticks = 0, lastLength = -1, steady = 0, revealed = false, done = false;

  function send(name, payload) {
    try {
      var bridge = window.__TW_IMPORT__;
      if (bridge && bridge.emit) return bridge.emit(name, payload);
      var handlers = window.webkit && window.webkit.messageHandlers;
      if (handlers && handlers.tw) {
        return handlers.tw.postMessage({ cmd: 'plugin:event|emit', args: { event: name, payload: payload } });
      }
      console.log('[tw-web] no IPC bridge available');
    } catch (e) {
      console.log('[tw-web] emit error: ' + e);
    }
  }

  function bodyText() { return document.body ? (document.body.innerText || '') : ''; }

  function extract() {
    var article = null;
    if (window.__twReadability) {
      try {
        article = new window.__twReadability(document.cloneNode(true)).parse();
      } catch (e) {
        console.log('[tw-web] readability error: ' + e);
        article = null;
      }
    }
    var body = bodyText();
    var articleText = article && typeof article.textContent === 'string' ? article.textContent : '';
    return {
      title: (article && article.title) || document.title || '',
      html: (article && article.content) || '',
      text: article && articleText.trim().length > 200 ? articleText : body
    };
  }

  var timer = setInterval(function () {
    if (done) return;
    ticks += 1;
    if (document.readyState === 'loading') return;
    var text = bodyText();
    if (text.length < 3000 && BOT_CHECK.test(document.title + ' ' + text.slice(0, 2000))) {
      if (!revealed) {
        revealed = true;
        send('web-page-challenge', {});
        console.log('[tw-web] bot check, revealing window');
      }
      return;
    }
    if (text.length === lastLength) {
      steady += 1;
    } else {
      steady = 0;
      lastLength = text.length;
    }
    if ((text.length > 400 && steady >= 2) || ticks >= 40) {
      done = true;
      clearInterval(timer);
      var result = extract();
      console.log('[tw-web] emitting html=' + result.html.length + ' text=' + result.text.length);
      send('web-page-extract', result);
    }
  }, TICK_MS);
})();
