#pragma once

// The fixture of the application under hostile pages, shared by its end-to-end tests and by the
// figures measured of it: the application's end-to-end build, the loopback mail service at the
// built-in address with another origin beside it, and the pages that press on the shell.

#include "app_test.hpp"

#include <filesystem>
#include <fstream>

namespace e2e {

// `a` is the built-in mail service of the end-to-end build.
class HostileE2E : public AppServicesTest {
protected:
    bool errors_joined() const override { return true; }

    std::filesystem::path socket_path() const { return sandbox.root() / "run" / "io.velnor.mail.sock"; }

    // A slow opener: each run takes two seconds after recording its argument.
    void slow_opener() const
    {
        std::ofstream out(sandbox.root() / "bin" / "xdg-open", std::ios::trunc);
        out << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << (sandbox.root() / "opened.log").string() << "'\nsleep 2\n";
    }
};

// The mail page: once a first call has answered, it tells its frame to start posting; when the
// frame says it has, the page makes an allowed call and reports how long both answers took. It
// also tries an allowed call with a body past the bound.
inline const char* const BIG_BODY_PAGE = R"(<!doctype html><title>mail</title>
<p>Test mail service: a frame of another origin posts a large body</p>
<script>
const report = t => fetch('{A}/report', { method: 'POST', body: String(t) });
const timed = async () => {
  const start = performance.now();
  await velnor.invoke('mail_unread', { count: 1 });
  return (performance.now() - start).toFixed(1);
};
let quiet = '';
addEventListener('message', async e => {
  if (e.data === 'ready') {
    quiet = await timed();
    e.source.postMessage('go', '*');
  } else if (e.data === 'posting') {
    try {
      report('allowed ok ' + await timed() + ' ms (' + quiet + ' ms without the frame)');
    } catch (error) {
      report('allowed failed ' + error);
    }
  }
});
velnor.invoke('mail_unread', { count: 2, pad: 'x'.repeat(2 << 20) })
  .then(() => report('oversized ok'), e => report('oversized refused ' + e));
</script>
<iframe src="{B}/page/flood"></iframe>
)";

// 200,000 keys, about 2.2 MB, posted five times in a row by a frame that may call nothing.
inline const char* const FLOOD_FRAME = R"(<script>
const report = t => fetch('{A}/report', { method: 'POST', body: String(t) });
const keys = [];
for (let i = 0; i < 200000; ++i)
  keys.push('"k' + i + '":0');
const body = '{' + keys.join(',') + '}';
const post = () => fetch('velnor-ipc://localhost/mail_unread',
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: body });
addEventListener('message', async e => {
  if (e.data !== 'go')
    return;
  const start = performance.now();
  const first = post();
  parent.postMessage('posting', '*');
  let answer = await first;
  report('refused first ' + answer.status + ' ' + answer.statusText + ' ' + await answer.text());
  for (let i = 1; i < 5; ++i)
    answer = await post();
  report('refused all ' + body.length + ' bytes in ' + (performance.now() - start).toFixed(1) + ' ms '
      + await answer.text());
});
parent.postMessage('ready', '*');
</script>)";

// Twenty frames that a script makes, each loading an outside host, while the page keeps
// calling a command; a link covering the page for the test's click.
inline const char* const FRAMES_PAGE = R"(<!doctype html><title>mail</title>
<style>html, body { margin: 0; height: 100% } #out { position: fixed; inset: 0; font: 40px sans-serif }</style>
<a id="out" href="https://clicked.example/link?from=click">an outside link</a>
<script>
const report = t => fetch('{A}/report', { method: 'POST', body: String(t) });
addEventListener('load', async () => {
  for (let i = 0; i < 20; ++i) {
    const frame = document.createElement('iframe');
    frame.src = 'https://frame' + i + '.example/';
    frame.style.cssText = 'position: fixed; left: 0; bottom: 0; width: 1px; height: 1px; border: 0';
    document.body.appendChild(frame);
  }
  let answered = 0, worst = 0;
  for (let i = 0; i < 20; ++i) {
    const start = performance.now();
    try {
      await velnor.invoke('mail_unread', { count: i });
      ++answered;
    } catch (error) {
    }
    worst = Math.max(worst, performance.now() - start);
    await new Promise(done => setTimeout(done, 100));
  }
  report('calls answered ' + answered + ' worst ' + worst.toFixed(1));
});
</script>)";

// The mail page listens for mailto first, then asks for 600 listeners with 1 MB names (each call
// just within the bridge's bound on a body), twenty at a time, and then for 100 with short
// names; it reports how each batch was answered.
inline const char* const LISTENER_FLOOD_PAGE = R"(<!doctype html><title>mail</title>
<p>Test mail service: a page that listens and listens</p>
<script>
const report = t => fetch('{A}/report', { method: 'POST', body: String(t) });
const listen = name => velnor.listen(name, () => {}).then(() => 'listening', e => 'refused ' + e);
const tally = async names => {
  const counts = {};
  for (let at = 0; at < names.length; at += 20) {
    for (const answer of await Promise.all(names.slice(at, at + 20).map(listen)))
      counts[answer] = (counts[answer] || 0) + 1;
  }
  return JSON.stringify(counts);
};
velnor.listen('velnor://mailto', e => report('mailto ' + e.payload)).then(async () => {
  const huge = Array.from({ length: 600 }, (_, i) => i + 'n'.repeat(1000000));
  report('long names ' + await tally(huge));
  report('short names ' + await tally(Array.from({ length: 100 }, (_, i) => 'velnor://e' + i)));
});
</script>)";

// The mail page runs each batch of calls while it pings (a quick allowed call every 10 ms), and
// reports how the batch was answered and, as a figure, the slowest ping meanwhile: first with
// nothing else to do, then ten reveals of a path of a megabyte ("tmp/../" repeated), then ten
// calls whose body is a mebibyte of JSON that decodes but holds no argument the command takes.
inline const char* const LONG_LOOKS_PAGE = R"(<!doctype html><title>mail</title>
<p>Test mail service: a page that asks for long looks</p>
<script>
const report = t => fetch('{A}/report', { method: 'POST', body: String(t) });
const pause = ms => new Promise(done => setTimeout(done, ms));
const settle = call => call.then(a => 'answered ' + JSON.stringify(a), e => 'refused ' + e);
const whilePinging = async (name, calls) => {
  let running = true, worst = 0, pings = 0;
  const pinger = (async () => {
    while (running) {
      const start = performance.now();
      await velnor.invoke('mail_unread', { count: 1 });
      worst = Math.max(worst, performance.now() - start);
      ++pings;
      await pause(10);
    }
  })();
  await pause(100);
  const start = performance.now();
  const answers = await Promise.all(calls());
  const took = performance.now() - start;
  await pause(100);
  running = false;
  await pinger;
  const counts = {};
  for (const answer of answers)
    counts[answer] = (counts[answer] || 0) + 1;
  report(name + ' ' + JSON.stringify(counts));
  report('figure ' + name + ': answered in ' + took.toFixed(0) + ' ms; the slowest of ' + pings
      + ' pings meanwhile took ' + worst.toFixed(1) + ' ms');
};
(async () => {
  await whilePinging('alone', () => [pause(500).then(() => 'paused')]);
  const path = 'tmp/../'.repeat(142858) + 'x';
  await whilePinging('reveals', () => Array.from({ length: 10 },
      () => settle(velnor.invoke('mail_reveal', { path: path }))));
  // {"count":[0,0,...]}, exactly the bridge's bound on a body; made once and posted as it is,
  // so that the page's own work to make it does not count in the figure.
  const body = '{"count":[ ' + '0,'.repeat(524281) + '0]}';
  const post = () => fetch('velnor-ipc://localhost/mail_unread',
      { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: body })
    .then(async answer => (answer.ok ? 'answered ' : 'refused ') + JSON.parse(await answer.text()));
  await whilePinging('bodies ' + body.length + ' bytes', () => Array.from({ length: 10 }, post));
})();
</script>)";

} // namespace e2e
