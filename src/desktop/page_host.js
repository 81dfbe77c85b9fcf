// The page's end of the bridge: `Host` of ui/src/frame/bridge/host.ts. The shell runs this ahead
// of the page's scripts, in one function with Qt's web channel client and the four values below.
/* global window, crypto, reportError, qt, QWebChannel, product, windowLabel, storageCopy, runId,
   Storage, URL, location, navigator */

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

// The web engine writes local storage to disk only now and then, up to a minute or more after a
// change, so a crash would lose what the user chose just before. Each change is kept by the shell
// as well; the main window's first document of a run takes back what the disk missed.
(() => {
  const RESTORED = "pelmora.storageCopyRun";
  let storage;
  try {
    storage = window.localStorage;
  } catch {
    return; // A document without storage of its own.
  }
  const { setItem, removeItem, clear } = Storage.prototype;
  if (storageCopy && storage.getItem(RESTORED) !== runId) {
    for (const [key, value] of Object.entries(storageCopy)) {
      try {
        if (value === null) removeItem.call(storage, key);
        else if (storage.getItem(key) !== value) setItem.call(storage, key, value);
      } catch {
        // Storage that is full keeps what it has.
      }
    }
    try {
      setItem.call(storage, RESTORED, runId);
    } catch {
      // As above.
    }
  }

  const keep = (key, value) => {
    if (key === RESTORED) return;
    connected.then((bridge) => bridge.keep(key, value ?? "", value !== null));
  };
  Object.defineProperties(Storage.prototype, {
    setItem: {
      value: function (key, value) {
        setItem.call(this, key, value);
        if (this === storage) keep(String(key), String(value));
      },
    },
    removeItem: {
      value: function (key) {
        removeItem.call(this, key);
        if (this === storage) keep(String(key), null);
      },
    },
    clear: {
      value: function () {
        const keys = this === storage ? Object.keys(this) : [];
        clear.call(this);
        for (const key of keys) keep(key, null);
      },
    },
  });
})();
