#pragma once
// The script injected at the start of every page of the main web view: `window.__TW__` with
// `invoke(command, args) → Promise`, `listen(event, callback) → Promise<unlisten>` and `emit`.
namespace tw {

inline constexpr const char* kPageScript = R"JS((function () {
  if (window.__TW__) return;
  var handler = window.webkit.messageHandlers.tw;
  var callbacks = new Map();
  var nextCallback = 1;
  function isBytes(v) { return v instanceof ArrayBuffer || ArrayBuffer.isView(v); }
  function invoke(cmd, args) {
    var message = isBytes(args) ? { cmd: cmd, bytes: true } : { cmd: cmd, args: args === undefined ? {} : args };
    return handler.postMessage(message).then(function (reply) {
      var has = Object.prototype.hasOwnProperty;
      if (has.call(reply, 'err')) throw reply.err;
      if (has.call(reply, 'bytes')) {
        return fetch('data:application/octet-stream;base64,' + reply.bytes).then(function (r) { return r.arrayBuffer(); });
      }
      return reply.ok;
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
