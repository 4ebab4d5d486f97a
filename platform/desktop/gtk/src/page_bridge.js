// Installed at document start in every page of our views: window.__quorel, the page's only road to
// the native side. Every call, also the window's own, goes through `invoke`, so the window's grants
// apply to all of them. The native side answers through the message handler's reply; its error
// reply arrives as an Error whose message is the error's JSON text, unwrapped here so that a failed
// call rejects with the plain error value.
(() => {
  "use strict";
  // Only our own pages get the bridge; the native side checks the page's address as well.
  if (location.origin !== "quorel://app") return;
  if (window.__quorel || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.quorel) {
    return;
  }
  const post = window.webkit.messageHandlers.quorel.postMessage.bind(
    window.webkit.messageHandlers.quorel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();  // event name -> Set of handlers
  const channels = new Map();   // channel id -> callback
  let nextChannel = 1;

  function decode(text) {
    try {
      return parse(text);
    } catch (_) {
      return text;
    }
  }

  async function invoke(command, args) {
    const text = stringify(args === undefined ? {} : args);
    let answer;
    try {
      answer = await post([String(command), text === undefined ? "{}" : text]);
    } catch (error) {
      throw decode(error && typeof error.message === "string" ? error.message : String(error));
    }
    return answer === undefined ? undefined : decode(answer);
  }

  async function listen(event, handler) {
    const name = String(event);
    let handlers = listeners.get(name);
    if (!handlers) {
      handlers = new Set();
      listeners.set(name, handlers);
    }
    // One entry per listen, so that two listens of one handler need two unlistens.
    const entry = (payload) => handler(payload);
    handlers.add(entry);
    let id;
    try {
      id = await invoke("plugin:event|listen", { event: name });
    } catch (error) {
      handlers.delete(entry);
      throw error;
    }
    let active = true;
    return async () => {
      if (!active) return;
      active = false;
      handlers.delete(entry);
      await invoke("plugin:event|unlisten", { event: name, eventId: id });
    };
  }

  function channel(onMessage) {
    const id = nextChannel++;
    channels.set(id, onMessage);
    return {
      id,
      __quorelChannel: id,
      close() {
        channels.delete(id);
      },
      toJSON() {
        return { __quorelChannel: id };
      },
    };
  }

  // Called by the native side only, each value a JSON string literal of its writer.
  function emit(event, payloadText) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const payload = decode(payloadText);
    for (const handler of [...handlers]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  function deliver(id, messageText) {
    const onMessage = channels.get(id);
    if (onMessage) onMessage(decode(messageText));
  }

  const bridge = {
    // The pages speak of this system's devices, keyring and cable; no bridge of ours names another.
    platform: "linux",
    invoke,
    listen,
    channel,
    window: {
      minimize: () => invoke("plugin:window|minimize", {}),
      close: () => invoke("plugin:window|close", {}),
      startDragging: () => invoke("plugin:window|start_dragging", {}),
    },
  };
  Object.defineProperty(bridge, "__emit", { value: emit });
  Object.defineProperty(bridge, "__deliver", { value: deliver });
  Object.freeze(bridge.window);
  Object.freeze(bridge);
  Object.defineProperty(window, "__quorel", { value: bridge, enumerable: false });
})();
