// The page's end of the bridge: `Host` of ui/src/frame/bridge/host.ts. The shell runs this ahead
// of the page's scripts, in one function with Qt's web channel client and the two values below.
/* global window, crypto, reportError, qt, QWebChannel, product, windowLabel, URL, location, navigator */

/** Call ids begin with this, so that an answer meant for the page before a reload finds no call. */
const pageId = crypto.getRandomValues(new Uint32Array(2)).join("-");
let callCount = 0;
const waitingCalls = new Map();
const subscriptions = new Set();

function onReply(id, ok, json) {
  waitingCalls.get(id)?.({ ok, json });
  waitingCalls.delete(id);
}

function onEvent(event, json) {
  for (const subscription of [...subscriptions]) {
    // An earlier handler may have ended this subscription.
    if (subscription.event !== event || !subscriptions.has(subscription)) continue;
    try {
      subscription.handler(json);
    } catch (error) {
      reportError(error);
    }
  }
}

const connected = new Promise((resolve) => {
  new QWebChannel(qt.webChannelTransport, ({ objects: { bridge } }) => {
    bridge.replied.connect(onReply);
    bridge.emitted.connect(onEvent);
    resolve(bridge);
  });
});

window.pelmoraHost = Object.freeze({
  product,
  windowLabel,

  call(command, argsJson) {
    const id = `${pageId}:${++callCount}`;
    connected.then((bridge) => bridge.call(id, command, argsJson));
    return new Promise((resolve) => waitingCalls.set(id, resolve));
  },

  subscribe(event, handler) {
    const subscription = { event, handler };
    subscriptions.add(subscription);
    return () => void subscriptions.delete(subscription);
  },
});

// A window of the page's own could only show a document that is not ours, and while a debugger
// is attached, one that the page opens stops the page until someone takes it in. So no window
// opens; a web, mail or telephone address that the user asked for goes outside, as a link does.
Object.defineProperty(window, "open", {
  value: function open(url) {
    try {
      const address = new URL(String(url ?? ""), location.href).href;
      if (navigator.userActivation.isActive) {
        void window.pelmoraHost.call("plugin:opener|open_url", JSON.stringify({ url: address }));
      }
    } catch {
      // Not an address.
    }
    return null;
  },
});
