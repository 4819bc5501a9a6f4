#pragma once
// The two scripts injected at the start of the main web view's top frame, and nowhere else.
//
// `kBridgeScript` runs in a private script world, the only one that reaches the `tw` message handler:
// page scripts and frames cannot post to it. It carries calls that the top page dispatches as `tw-call`
// events on its document to the handler, and answers each with a `tw-reply` event. Both carry JSON text,
// as does the handler's answer: a value would cross the process boundary with its keys reordered.
//
// `kPageScript` runs in the page's own world: `window.__TW__` with `invoke(command, args) → Promise`,
// `listen(event, callback) → Promise<unlisten>` and `emit`, built on those events.
namespace tw {

inline constexpr const char* kBridgeWorld = "tarnwell-bridge";

inline constexpr const char* kBridgeScript = R"JS((function () {
  var handler = window.webkit.messageHandlers.tw;
  function answer(id, reply) {
    document.dispatchEvent(new CustomEvent('tw-reply', { detail: JSON.stringify({ id: id, reply: reply }) }));
  }
  document.addEventListener('tw-call', function (e) {
    if (typeof e.detail !== 'string') return;
    var call;
    try { call = JSON.parse(e.detail); } catch (err) { return; }
    if (call === null || typeof call !== 'object') return;
    var message = call.bytes === true ? { cmd: call.cmd, bytes: true } : { cmd: call.cmd, args: call.args };
    handler.postMessage(message).then(function (text) { answer(call.id, JSON.parse(text)); },
                                      function (err) { answer(call.id, { err: String(err) }); });
  });
})();)JS";

inline constexpr const char* kPageScript = R"JS((function () {
  if (window.__TW__) return;
  var pending = new Map();
  var callbacks = new Map();
  var nextCall = 1;
  var nextCallback = 1;
  var has = Object.prototype.hasOwnProperty;
  function isBytes(v) { return v instanceof ArrayBuffer || ArrayBuffer.isView(v); }
  function fromBase64(text) {
    var s = atob(text), out = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out.buffer;
  }
  document.addEventListener('tw-reply', function (e) {
    if (typeof e.detail !== 'string') return;
    var message = JSON.parse(e.detail);
    var call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    var reply = message.reply;
    if (has.call(reply, 'err')) call.reject(reply.err);
    else if (has.call(reply, 'bytes')) call.resolve(fromBase64(reply.bytes));
    else call.resolve(reply.ok);
  });
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var message = isBytes(args) ? { id: id, cmd: cmd, bytes: true }
                                  : { id: id, cmd: cmd, args: args === undefined ? {} : args };
      var text = JSON.stringify(message);
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent('tw-call', { detail: text }));
    });
  }
  function listen(event, callback) {
    var id = nextCallback++;
    callbacks.set(id, callback);
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function (eventId) {
      return function () {
        callbacks.delete(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
      };
    });
  }
  function emit(event, payload) { return invoke('plugin:event|emit', { event: event, payload: payload }); }
  function deliver(id, event) {
    var callback = callbacks.get(id);
    if (callback) callback(event);
  }
  Object.defineProperty(window, '__TW__', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, deliver: deliver }),
    writable: false, configurable: false
  });
})();)JS";

}  // namespace tw
