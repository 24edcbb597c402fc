// Reports the page's script errors to the native page log. Runs at document start in the
// main frame, before the page's own scripts, and never lets an error of its own reach the page.
(function () {
  if (window.__velnorPageLog) return;
  window.__velnorPageLog = true;

  function asText(value) {
    try {
      if (value && value.stack) return String(value.stack);
      if (value && typeof value === "object") {
        try {
          return JSON.stringify(value);
        } catch (_) {
          return String(value);
        }
      }
      return String(value);
    } catch (_) {
      return "";
    }
  }

  function send(kind, values) {
    try {
      var api = window.velnor;
      if (!api || typeof api.invoke !== "function") return;
      var parts = [];
      for (var i = 0; i < values.length; i++) parts.push(asText(values[i]));
      var line = kind + " " + location.pathname + " " + parts.join(" ");
      var pending = api.invoke("page_log", { line: line.slice(0, 4000) });
      if (pending && typeof pending.catch === "function") pending.catch(function () {});
    } catch (_) {}
  }

  var previous = console.error;
  console.error = function () {
    send("error", Array.prototype.slice.call(arguments));
    return previous.apply(this, arguments);
  };
  window.addEventListener("error", function (event) {
    send("uncaught", [event.message, event.error]);
  });
  window.addEventListener("unhandledrejection", function (event) {
    send("rejection", [event.reason]);
  });
})();
