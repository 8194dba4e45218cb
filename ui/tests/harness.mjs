// What the page tests share: the pages served over HTTP with the program's own security policy, headless
// Chromium, and a stand-in for the program's side of the script bridge. The page runs the program's real
// bridge script; only the message channel under it is replaced: every call is recorded with its arguments
// and answered from the test's script, and window events go in through the bridge's own delivery.
// A test fails on a console error, an uncaught page error or a policy violation.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const uiDir = path.join(repo, 'ui');

export const SHOTS_DIR = process.env.NORVEXIA_PAGE_SHOTS || path.join(repo, 'build', 'page-screenshots');
const CHROMIUM = process.env.NORVEXIA_CHROMIUM || '/usr/lib/chromium/chromium';

// The pages and their types, as the program serves them.
const PAGES = new Map([
  ['/index.html', 'text/html'],
  ['/main.js', 'text/javascript'],
  ['/style.css', 'text/css'],
  ['/ask.html', 'text/html'],
  ['/ask.js', 'text/javascript'],
]);

// The policy comes from the program's configuration, so the pages are tested under exactly what it sends.
function programPolicy() {
  const source = fs.readFileSync(path.join(repo, 'desktop', 'src', 'config', 'app_config.cpp'), 'utf8');
  const statement = source.match(/content_security_policy\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/);
  assert.ok(statement, 'the content security policy was not found in the program configuration');
  const parts = [...statement[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => JSON.parse('"' + m[1] + '"'));
  return parts.join('');
}

// The bridge script that the program injects into every page.
function programBridgeScript() {
  const source = fs.readFileSync(path.join(repo, 'desktop', 'src', 'linux', 'webkit_bridge_script.cpp'), 'utf8');
  const script = source.match(/R"JS\(([\s\S]*?)\)JS"/);
  assert.ok(script, 'the bridge script was not found in the program sources');
  return script[1];
}

export const POLICY = programPolicy();
const BRIDGE_SCRIPT = programBridgeScript();

// The program's message channel, replaced: calls go to the test, policy violations are reported.
const CHANNEL_SCRIPT = `
  window.webkit = { messageHandlers: { norvexia: { postMessage: function (text) { window.__testPost(text); } } } };
  document.addEventListener('securitypolicyviolation', function (e) {
    window.__testFault('policy violation: ' + e.violatedDirective + ' ' + e.blockedURI);
  });
`;

function startServer() {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const file = url.pathname === '/' ? '/index.html' : url.pathname;
    if (file === '/favicon.ico') {
      // Chromium asks for it by itself; the program's window never does.
      response.writeHead(204);
      response.end();
      return;
    }
    const type = PAGES.get(file);
    if (!type) {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found');
      return;
    }
    const body = fs.readFileSync(path.join(uiDir, file.slice(1)));
    response.writeHead(200, {
      'Content-Type': type + '; charset=utf-8',
      'Content-Security-Policy': POLICY,
      'Cache-Control': 'no-store',
    });
    response.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A thrown Refusal rejects the page's call with its value, as the program rejects a command with its text.
export class Refusal {
  constructor(value) {
    this.value = value;
  }
}

export function refuse(value) {
  throw new Refusal(value);
}

export async function until(condition, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await condition();
    if (last) return last;
    if (Date.now() > deadline) assert.fail('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 15));
  }
}

// One browser and one page server per test file.
export class Harness {
  static async start() {
    const harness = new Harness();
    harness.server = await startServer();
    harness.origin = 'http://127.0.0.1:' + harness.server.address().port;
    harness.browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--no-first-run',
        '--disable-gpu', '--font-render-hinting=none'],
    });
    return harness;
  }

  async stop() {
    await this.browser.close();
    await new Promise((r) => this.server.close(r));
  }

  // Opens `page` ("index.html" or "ask.html") with the commands of `script` (name -> reply or function).
  // `permissions` are granted to the page (such as the clipboard); `initScript` runs before the page's own.
  async open(page, script, {
    colorScheme = 'light', clock = false, viewport = { width: 420, height: 620 }, permissions = [], initScript = '',
  } = {}) {
    const context = await this.browser.newContext({
      colorScheme, viewport, locale: 'cs-CZ', timezoneId: 'Europe/Prague', deviceScaleFactor: 1,
    });
    context.setDefaultTimeout(5000);
    if (permissions.length) await context.grantPermissions(permissions, { origin: this.origin });
    const session = new PageSession(context, script);
    await session.attach(clock, initScript);
    await session.page.goto(this.origin + '/' + page);
    return session;
  }
}

export class PageSession {
  constructor(context, script) {
    this.context = context;
    this.script = { ...script };
    this.calls = [];
    this.faults = [];
    this.subscriptions = new Map();  // event -> count
    this.nextListener = 1;
    this.pending = 0;
    this.held = 0;
  }

  async attach(clock, initScript) {
    const page = await this.context.newPage();
    this.page = page;
    page.on('console', (message) => {
      if (message.type() === 'error') this.faults.push('console error: ' + message.text());
    });
    page.on('pageerror', (error) => this.faults.push('page error: ' + error.message));
    page.on('response', (response) => {
      if (response.status() >= 400) this.faults.push('HTTP ' + response.status() + ' for ' + response.url());
    });
    await page.exposeFunction('__testFault', (text) => this.faults.push(String(text)));
    await page.exposeFunction('__testPost', (text) => this.received(text));
    if (clock) {
      // The page's time stands still: only the test moves it (runFor).
      await page.clock.install({ time: T0 });
      await page.clock.pauseAt(T0 + 1000);
    }
    await page.addInitScript(CHANNEL_SCRIPT + '\n' + BRIDGE_SCRIPT + '\n' + initScript);
  }

  received(text) {
    // A call is posted as its id, a line break and the JSON of its name and arguments.
    let call;
    try {
      const message = String(text);
      const end = message.indexOf('\n');
      call = JSON.parse(message.slice(end + 1));
      call.id = Number(message.slice(0, end));
      assert.ok(end > 0 && Number.isSafeInteger(call.id));
    } catch (e) {
      this.faults.push('the page posted a call that cannot be read: ' + text);
      return;
    }
    const record = { cmd: call.cmd, args: call.args, at: Date.now() };
    this.calls.push(record);
    this.pending++;
    this.answer(call).catch((e) => this.faults.push('answering ' + call.cmd + ' failed: ' + e))
      .finally(() => this.pending--);
  }

  async answer(call) {
    let ok = true;
    let value = null;
    let held = false;
    try {
      value = this.respond(call.cmd, call.args);
      // A reply the test holds back (a promise) does not keep the page from counting as settled.
      if (value && typeof value.then === 'function') {
        held = true;
        this.held++;
      }
      value = await value;
    } catch (e) {
      ok = false;
      if (e instanceof Refusal) {
        value = e.value;
      } else {
        this.faults.push('the test script failed on ' + call.cmd + ': ' + (e && e.stack ? e.stack : e));
        value = String(e);
      }
    }
    if (held) this.held--;
    if (value === undefined) value = null;
    try {
      await this.page.evaluate(([id, resolved, reply]) => window.__NORVEXIA_BRIDGE__.settle(id, resolved, reply),
        [call.id, ok, value]);
    } catch (e) {
      // The page went away meanwhile; nobody waits for the answer.
    }
  }

  respond(cmd, args) {
    if (cmd === 'plugin:event|listen') {
      this.subscriptions.set(args.event, (this.subscriptions.get(args.event) || 0) + 1);
      return this.nextListener++;
    }
    if (!(cmd in this.script)) {
      this.faults.push('command without a script: ' + cmd);
      refuse('unknown command ' + cmd);
    }
    const entry = this.script[cmd];
    return typeof entry === 'function' ? entry(args || {}, this) : structuredClone(entry);
  }

  // The program's commands the page called, in order (the event subscriptions left out).
  commands(name) {
    const own = this.calls.filter((c) => !c.cmd.startsWith('plugin:'));
    return name ? own.filter((c) => c.cmd === name) : own;
  }

  commandNames() {
    return this.commands().map((c) => c.cmd);
  }

  forgetCalls() {
    this.calls = [];
  }

  // Waits until the page has called `cmd` `count` times (counted since the last forgetCalls).
  async waitForCall(cmd, count = 1, timeoutMs = 5000) {
    await until(() => this.commands(cmd).length >= count, count + ' × ' + cmd + ' (calls: ' +
      this.commandNames().join(', ') + ')', timeoutMs);
    return this.commands(cmd)[count - 1];
  }

  // Fires a window event into the page's listen handlers, as the program does.
  async emit(event, payload) {
    assert.ok(this.subscriptions.get(event), 'the page does not listen to ' + event);
    await this.page.evaluate(([name, value]) => window.__NORVEXIA_BRIDGE__.emit(name, value), [event, payload]);
  }

  // Waits until the page's script has settled: every call answered (except those whose reply the test holds
  // back) and no new one for a few round trips.
  async settle(timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    let stable = 0;
    let seen = -1;
    while (stable < 3) {
      if (Date.now() > deadline) assert.fail('the page did not settle (calls: ' + this.commandNames().join(', ') + ')');
      await this.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
      await new Promise((r) => setTimeout(r, 10));
      if (this.pending === this.held && this.calls.length === seen) {
        stable++;
      } else {
        stable = 0;
        seen = this.calls.length;
      }
    }
  }

  text(selector) {
    return this.page.locator(selector).first().textContent();
  }

  // Whether the element carries the class `hidden` (the pages show and hide only by it).
  hidden(selector) {
    return this.page.locator(selector).first().evaluate((e) => e.classList.contains('hidden'));
  }

  classes(selector) {
    return this.page.locator(selector).first().evaluate((e) => Array.from(e.classList));
  }

  disabled(selector) {
    return this.page.locator(selector).first().isDisabled();
  }

  visible(selector) {
    return this.page.locator(selector).first().isVisible();
  }

  async untilText(selector, expected, timeoutMs) {
    let seen;
    await until(async () => {
      seen = await this.text(selector);
      return seen === expected;
    }, selector + ' to read ' + JSON.stringify(expected) + ' (reads ' + JSON.stringify(seen) + ')', timeoutMs);
  }

  async untilVisible(selector, visible = true, timeoutMs) {
    await until(async () => (await this.visible(selector)) === visible,
      selector + (visible ? ' to show' : ' to hide'), timeoutMs);
  }

  async click(selector) {
    await this.page.locator(selector).first().click();
  }

  async screenshot(name) {
    fs.mkdirSync(SHOTS_DIR, { recursive: true });
    const file = path.join(SHOTS_DIR, name + '.png');
    const png = await this.page.screenshot({ path: file });
    return png;
  }

  // The colours of the screenshot pixels in each box ({x, y, width, height}), decoded by the browser itself:
  // one [[r, g, b], ...] list per box.
  async colours(png, boxes) {
    const probe = await this.context.newPage();
    try {
      return await probe.evaluate(async ([data, areas]) => {
        const image = new Image();
        image.src = 'data:image/png;base64,' + data;
        await image.decode();
        const canvas = new OffscreenCanvas(image.width, image.height);
        const g = canvas.getContext('2d');
        g.drawImage(image, 0, 0);
        return areas.map((b) => {
          const d = g.getImageData(Math.round(b.x), Math.round(b.y), Math.max(1, Math.round(b.width)),
            Math.max(1, Math.round(b.height))).data;
          const out = [];
          for (let i = 0; i < d.length; i += 4) out.push([d[i], d[i + 1], d[i + 2]]);
          return out;
        });
      }, [png.toString('base64'), boxes]);
    } finally {
      await probe.close();
    }
  }

  // The colours of single pixels: [r, g, b] for each [x, y].
  async pixels(png, points) {
    const found = await this.colours(png, points.map(([x, y]) => ({ x, y, width: 1, height: 1 })));
    return found.map((list) => list[0]);
  }

  // Ends the session; the test fails when the page logged an error or broke the policy.
  async close() {
    await this.settle().catch(() => {});
    const faults = this.faults.slice();
    await this.context.close();
    assert.deepEqual(faults, [], 'the page reported faults');
  }
}

export function hex(colour) {
  const n = parseInt(colour.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function near(actual, expected, tolerance = 3) {
  return actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

// ---- the world the page sees ----------------------------------------------------------------------------

export function stateSnapshot(overrides = {}) {
  return {
    state: 'idle',
    rec_id: null,
    elapsed_ms: 0,
    levels: { mic_db: -120.0, system_db: -120.0 },
    paired: true,
    account: { email: 'jana@example.org', name: 'Jana Nováková' },
    server_url: 'https://zapisy.example.org',
    auto_mode: 'auto',
    autostart: true,
    onboarding_done: true,
    uploading: false,
    problem: false,
    warning: null,
    app_version: '0.1.5',
    dev_build: false,
    ...overrides,
  };
}

export const T0 = Date.parse('2025-03-14T09:30:00+01:00');

export function recordingRow(overrides = {}) {
  return {
    id: '3f0c8e2a-5b7d-4c1e-9a6f-1d2e3f4a5b6c',
    started_at_ms: T0,
    duration_ms: 1830000,
    title_hint: 'Porada týmu',
    file_path: '/home/jana/.local/share/cz.halvorsent.norvexia.recorder/recordings/3f0c8e2a.ogg',
    file_size: 3565158,
    state: 'queued',
    server_id: null,
    web_url: null,
    upload_attempts: 0,
    next_attempt_at: 0,
    last_error: null,
    uploaded_at: null,
    published_at: null,
    created_at: Math.floor(T0 / 1000),
    ...overrides,
  };
}

// A paired, onboarded application, idle, with no recordings: the script a test starts from. `world.state`
// and `world.rows` may be changed by the test; the replies read them when the page asks.
export function mainScript(world, extra = {}) {
  return {
    get_state: () => structuredClone(world.state),
    list_recordings: () => structuredClone(world.rows || []),
    check_for_update: () => ({ update: null, current: '0.1.5', problem: null }),
    ...extra,
  };
}

// Opens the main page and waits until its boot is over (the state, the list and the update check read).
export async function openMain(harness, world, extra = {}, options = {}) {
  const session = await harness.open('index.html', mainScript(world, extra), options);
  await session.waitForCall('check_for_update');
  await session.settle();
  return session;
}

// A short, valid WAV file as a data URL: what the test recording hands back, played by the page.
export function wavDataUrl() {
  const rate = 8000;
  const samples = 1600;
  const data = Buffer.alloc(44 + samples * 2);
  data.write('RIFF', 0);
  data.writeUInt32LE(36 + samples * 2, 4);
  data.write('WAVEfmt ', 8);
  data.writeUInt32LE(16, 16);
  data.writeUInt16LE(1, 20);
  data.writeUInt16LE(1, 22);
  data.writeUInt32LE(rate, 24);
  data.writeUInt32LE(rate * 2, 28);
  data.writeUInt16LE(2, 32);
  data.writeUInt16LE(16, 34);
  data.write('data', 36);
  data.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) data.writeInt16LE(Math.round(8000 * Math.sin(i / 5)), 44 + i * 2);
  return 'data:audio/wav;base64,' + data.toString('base64');
}
