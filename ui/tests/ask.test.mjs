// The ask window's page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Harness, deferred, refuse } from './harness.mjs';

let h;
before(async () => { h = await Harness.start(); });
after(async () => { await h.stop(); });

const ASK_VIEWPORT = { width: 360, height: 160 };

async function openAsk(script, options = {}) {
  const s = await h.open('ask.html', script, { viewport: ASK_VIEWPORT, ...options });
  await s.waitForCall('ask_title');
  await s.settle();
  return s;
}

async function mouseClick(s, selector) {
  const box = await s.page.locator(selector).boundingBox();
  await s.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

test('the buttons stay inert for 300 ms after the page starts', async () => {
  const s = await openAsk({ ask_title: 'Meet – testovací schůzka', ask_accept: 'r1', ask_dismiss: null },
    { clock: true });
  assert.equal(await s.disabled('#ask-yes'), true);
  assert.equal(await s.disabled('#ask-no'), true);
  await mouseClick(s, '#ask-yes');
  await mouseClick(s, '#ask-no');
  await s.page.clock.runFor(299);
  await mouseClick(s, '#ask-yes');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['ask_title'], 'a click within 300 ms has no effect');
  assert.equal(await s.disabled('#ask-yes'), true);
  await s.page.clock.runFor(1);
  assert.equal(await s.disabled('#ask-yes'), false);
  assert.equal(await s.disabled('#ask-no'), false);
  await mouseClick(s, '#ask-yes');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['ask_title', 'ask_accept']);
  await mouseClick(s, '#ask-no');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['ask_title', 'ask_accept', 'ask_dismiss']);
  assert.deepEqual([...s.subscriptions.keys()], [], 'the ask page listens to no event');
  await s.close();
});

test('the meeting line: the title as text, or "Detekován hovor" when there is none', async () => {
  const cases = [
    [() => 'Meet – testovací schůzka', 'Meet – testovací schůzka'],
    [() => '<img src=x onerror="window.__owned=1">Porada', '<img src=x onerror="window.__owned=1">Porada'],
    [() => null, 'Detekován hovor'],
    [() => '', 'Detekován hovor'],
    [() => refuse('state not managed'), 'Detekován hovor'],
  ];
  for (const [reply, shown] of cases) {
    const s = await openAsk({ ask_title: reply });
    assert.equal(await s.text('#ask-meeting'), shown);
    assert.equal(await s.page.locator('#ask-meeting *').count(), 0);
    assert.equal(await s.page.evaluate(() => window.__owned), undefined);
    await s.close();
  }
});

test('before the title arrives the meeting line keeps its height', async () => {
  const title = deferred();
  const s = await h.open('ask.html', { ask_title: () => title.promise }, { viewport: ASK_VIEWPORT });
  await s.waitForCall('ask_title');
  assert.equal(await s.text('#ask-meeting'), '\u00a0');
  const before = (await s.page.locator('#ask-meeting').boundingBox()).height;
  title.resolve('Porada');
  await s.untilText('#ask-meeting', 'Porada');
  assert.equal((await s.page.locator('#ask-meeting').boundingBox()).height, before);
  assert.ok(before > 10);
  await s.close();
});

test('a refused "Nahrát" shows why and can be tried again; "Ignorovat" failing shows nothing', async () => {
  let accept = () => refuse('nahrávání už běží (3f0c8e2a)');
  const s = await openAsk({
    ask_title: 'Porada',
    ask_accept: () => accept(),
    ask_dismiss: () => refuse('bez okna'),
  });
  await s.page.waitForFunction(() => !document.getElementById('ask-yes').disabled);
  await s.click('#ask-yes');
  await s.settle();
  assert.equal(await s.text('#ask-error'), 'nahrávání už běží (3f0c8e2a)');
  assert.equal(await s.disabled('#ask-yes'), false);
  await s.click('#ask-no');
  await s.settle();
  assert.equal(await s.text('#ask-error'), 'nahrávání už běží (3f0c8e2a)', 'the error stays');
  accept = () => 'r2';
  await s.click('#ask-yes');
  await s.settle();
  assert.deepEqual(s.commandNames(), ['ask_title', 'ask_accept', 'ask_dismiss', 'ask_accept']);
  await s.close();
});

test('a long title is cut with an ellipsis on one line', async () => {
  const long = 'Meet – ' + 'velmi dlouhý název porady, který se do okna nevejde, '.repeat(4);
  const s = await openAsk({ ask_title: long });
  const line = await s.page.locator('#ask-meeting').evaluate((e) => {
    const style = getComputedStyle(e);
    return { cut: e.scrollWidth > e.clientWidth, overflow: style.textOverflow, wrap: style.whiteSpace,
      height: e.getBoundingClientRect().height, lineHeight: parseFloat(style.lineHeight) };
  });
  assert.deepEqual([line.cut, line.overflow, line.wrap], [true, 'ellipsis', 'nowrap']);
  assert.ok(line.height < line.lineHeight * 1.5, 'one line');
  assert.equal(await s.text('#ask-meeting'), long, 'the whole title is kept, only its display is cut');
  await s.close();
});
