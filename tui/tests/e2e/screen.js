'use strict';
// Reading corvane-tui's screen as text, and the key sequences a person types, in one place so
// that a change of layout or keys is one change here.

const { escapeRe } = require('./tmux');

const PANES = ['Positions', 'Orders', 'Watchlist'];

// The rows of a pane: the lines after its title and its column header line, up to the next
// pane, the message pane or an empty line.
function paneRows(screen, name) {
  const lines = screen.split('\n');
  const title = new RegExp(`^[ >] ${name} \\(\\d+\\)`);
  const at = lines.findIndex((l) => title.test(l));
  if (at < 0) return null;
  const rows = [];
  for (const line of lines.slice(at + 2)) {
    if (line.trim() === '' || /^[ >] (Positions|Orders|Watchlist) \(\d+\)/.test(line) || /^ Messages/.test(line)) break;
    rows.push(line);
  }
  return rows.filter((l) => !/^\s*(None\.|No symbols yet|Loading)/.test(l));
}

// The title line of a pane ("> Positions (2)  STALE, last update 14:02:11"), or null.
function paneTitle(screen, name) {
  return screen.split('\n').find((l) => new RegExp(`^[ >] ${name} \\(\\d+\\)`).test(l)) || null;
}

// The first row of a pane whose cells (split on runs of spaces) include every one of `cells`.
function findRow(screen, pane, cells) {
  const rows = paneRows(screen, pane) || [];
  const index = rows.findIndex((r) => {
    const words = r.trim().split(/\s+/);
    return cells.every((c) => words.includes(String(c)));
  });
  return index < 0 ? null : { index, text: rows[index] };
}

function header(screen) {
  return screen.split('\n')[0];
}

function messages(screen) {
  const lines = screen.split('\n');
  const at = lines.findIndex((l) => /^ Messages/.test(l));
  return at < 0 ? '' : lines.slice(at + 1).join('\n');
}

// The pane whose title is marked focused (">"), or null.
function focusedPane(screen) {
  const m = new RegExp(`^> (${PANES.join('|')}) \\(`, 'm').exec(screen);
  return m ? m[1] : null;
}

// Focus a pane (Tab moves on; the focused title starts with ">"), then select row `index`
// (k to the top, then j down).
// Each Tab waits for its redraw: checking a screen not yet redrawn would send one Tab too many.
async function select(tmux, pane, index) {
  for (let i = 0; i <= PANES.length && focusedPane(tmux.screen()) !== pane; i++) {
    const before = focusedPane(tmux.screen());
    tmux.keys('Tab');
    await tmux.waitFor(`focus to leave ${before}`, (s) => focusedPane(s) !== before, 3000);
  }
  await tmux.waitFor(`focus on ${pane}`, (s) => focusedPane(s) === pane, 3000);
  const rows = (paneRows(tmux.screen(), pane) || []).length;
  for (let i = 0; i < rows + 1; i++) tmux.keys('k');
  for (let i = 0; i < index; i++) tmux.keys('j');
}

// Focus `pane` and select the row holding all `cells`, waiting for it to appear.
async function selectRow(tmux, pane, cells) {
  const row = await tmux.waitFor(`a ${pane} row with ${cells.join(' ')}`, (s) => findRow(s, pane, cells));
  await select(tmux, pane, row.index);
  return row;
}

// Answers the confirmation whose prompt matches `prompt` with y (or `answer`).
async function confirm(tmux, prompt, answer = 'y') {
  await tmux.waitText(prompt, 5000);
  tmux.keys(answer);
}

module.exports = { paneRows, paneTitle, findRow, header, messages, select, selectRow, confirm, PANES };

// ---- the order ticket ----

// A ticket field as drawn: "<Label>   <value>" with "_" after the value of the text field being
// edited and "<Left/Right>" after the choice field being edited. Only the ticket box is read.
function ticketField(screen, label) {
  const found = [screen.indexOf('Order ticket:'), screen.indexOf('Modify order')].filter((i) => i >= 0);
  if (!found.length) return null;
  const at = Math.min(...found);
  const re = new RegExp(`${escapeRe(label)}\\s+(\\S*?)(_)?(  <Left/Right>)?(?=\\s|$)`, 'm');
  const m = re.exec(screen.slice(at));
  return m ? { value: m[1], current: Boolean(m[2] || m[3]) } : null;
}

// Moves to the field (Tab), then types a text value over the old one or steps a choice
// (Right) until it shows `value`.
async function setTicketField(tmux, label, value) {
  const field = () => ticketField(tmux.screen(), label);
  for (let i = 0; i < 12 && !(field() || {}).current; i++) {
    const before = tmux.screen();
    tmux.keys('Tab');
    await tmux.waitFor('the ticket to move on', (s) => s !== before, 2000);
  }
  await tmux.waitFor(`the ticket field ${label}`, (s) => (ticketField(s, label) || {}).current, 2000);
  const choice = / {2}<Left\/Right>/.test(tmux.screen());
  if (choice) {
    for (let i = 0; i < 5 && field().value !== value; i++) {
      const before = field().value;
      tmux.keys('Right');
      await tmux.waitFor(`${label} to change`, (s) => ticketField(s, label).value !== before, 2000);
    }
  } else {
    for (let n = field().value.length; n > 0; n--) tmux.keys('BSpace');
    tmux.text(value);
  }
  await tmux.waitFor(`${label} = ${value}`, (s) => (ticketField(s, label) || {}).value === value, 3000);
}

// Opens a ticket with `key` (b or s) on the selected row, fills the fields, reviews and
// confirms it.
async function placeByTicket(tmux, key, fields) {
  tmux.keys(key);
  await tmux.waitText('Order ticket:', 5000);
  for (const [label, value] of fields) await setTicketField(tmux, label, value);
  tmux.keys('Enter');
  await confirm(tmux, /Place .*\?/);
}

module.exports.ticketField = ticketField;
module.exports.setTicketField = setTicketField;
module.exports.placeByTicket = placeByTicket;
