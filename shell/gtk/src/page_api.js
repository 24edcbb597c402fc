// The page API object `window.velnor`, injected at document start into the top-level document
// of every page a window loads, before the page's own scripts. Frames never receive it.
//
//   velnor.invoke(command, args)  -> Promise of the answer: a JSON value, or an ArrayBuffer for a
//                                    raw-byte answer; rejects with the error value. `args` is a
//                                    JSON-able value, or an ArrayBuffer / typed array sent as raw
//                                    bytes.
//   velnor.listen(event, handler) -> Promise of a listener id; handler({ event, id, payload }).
//   velnor.unlisten(id)           -> Promise.
//
// Calls are POST requests to the bridge scheme. The native side judges each one by the Origin
// header the engine attaches (the calling frame's origin, which no script can set), by the
// window and by the permission table; nothing here is trusted by it.
(function () {
    'use strict';
    if (Object.prototype.hasOwnProperty.call(window, 'velnor'))
        return;

    // Taken before any page script runs, so that a page replacing them later changes nothing here.
    const fetch = window.fetch.bind(window);
    const parse = JSON.parse;
    const stringify = JSON.stringify;
    const isView = ArrayBuffer.isView;
    const encode = encodeURIComponent;
    const NativeArrayBuffer = ArrayBuffer;
    const BRIDGE = 'velnor-ipc://localhost/';

    const handlers = new Map(); // listener id -> { event, handler }

    async function invoke(command, args) {
        let body;
        let type;
        if (args instanceof NativeArrayBuffer || isView(args)) {
            body = args;
            type = 'application/octet-stream';
        } else {
            body = stringify(args === undefined ? {} : args);
            type = 'application/json';
        }
        const response = await fetch(BRIDGE + encode(String(command)), {
            method: 'POST',
            headers: { 'Content-Type': type },
            body: body,
            cache: 'no-store',
        });
        const kind = response.headers.get('Content-Type') || '';
        const answer = kind.startsWith('application/json') ? parse(await response.text()) : await response.arrayBuffer();
        if (!response.ok)
            throw answer;
        return answer;
    }

    async function listen(event, handler) {
        if (typeof handler !== 'function')
            throw 'listen needs a handler function';
        const name = String(event);
        // Registered here only once the shell allowed it.
        const id = await invoke('shell:event|listen', { event: name });
        handlers.set(id, { event: name, handler: handler });
        return id;
    }

    async function unlisten(id) {
        handlers.delete(id);
        return invoke('shell:event|unlisten', { id: id });
    }

    // Called by the shell with the event name and its payload as JSON text.
    function deliver(event, payloadText) {
        let payload;
        try {
            payload = parse(payloadText);
        } catch (error) {
            return;
        }
        for (const [id, entry] of handlers) {
            if (entry.event !== event)
                continue;
            try {
                entry.handler({ event: event, id: id, payload: payload });
            } catch (error) {
                setTimeout(function () { throw error; });
            }
        }
    }

    // Neither writable nor configurable: a page cannot swap them out.
    Object.defineProperty(window, '__velnorDeliver', { value: deliver });
    Object.defineProperty(window, 'velnor', {
        value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten }),
        enumerable: true,
    });
})();
