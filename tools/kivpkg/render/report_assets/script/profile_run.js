// Profile run: what the device measured (kivpkg report --samples).

var UNFINISHED_COLOUR = '#d62839', NEVER_STARTED_COLOUR = '#ffffff';

// printf's %.3g.
function threeDigits(x) {
  var exponent = Number(x.toExponential(2).split('e')[1]);
  if (exponent < -4 || exponent >= 3) {
    var parts = x.toExponential(2).split('e');
    var power = Math.abs(exponent);
    return parts[0].replace(/\.?0+$/, '') + 'e' + (exponent < 0 ? '-' : '+') + (power < 10 ? '0' : '') + power;
  }
  return x.toFixed(2 - exponent).replace(/(\.\d*?)0+$/, '$1').replace(/\.$/, '');
}
// Seconds in the units and digits kivpkg profile prints them in, so that no clock the tools
// accept shows a time as 0 or inf.
function duration(seconds) {
  if (seconds > 0 && seconds < 1e-6) return threeDigits(seconds * 1e9) + ' ns';
  if (seconds < 1e-3) return (seconds * 1e6).toFixed(2) + ' \u00b5s';
  if (seconds < 1) return (seconds * 1e3).toFixed(2) + ' ms';
  // toFixed turns to exponents from 1e21 on; a double that large is a whole number.
  if (seconds >= 1e21) return BigInt(seconds).toString() + '.000 s';
  return seconds.toFixed(3) + ' s';
}
// The clock as kivpkg profile prints it: every digit it was given, however slow or fast.
function clockText(mhz) {
  var text = String(mhz);
  return /e/.test(text) ? text : text.replace(/^\d+/, function (whole) { return num(whole); });
}

function drawRun(data) {
  var run = data.run;
  if (!run) return;
  reveal('profile-run');
  var body = byId('profile-run-body');
  var finished = run.finished.filter(function (f) { return f; }).length;
  function time(value, capped) { return (capped ? 'at least ' : '') + duration(Number(value) / run.clockHz); }
  function cyclesAndTime(value, capped) { return cycles(value, capped) + ' (' + time(value, capped) + ')'; }
  var facts = [
    ['Clock', clockText(run.clockHz / 1e6) + ' MHz'],
    ['Run', 'cycles ' + num(run.firstCycle) + ' to ' + num(run.lastCycle) + ': ' + run.span],
    ['Tiles finished', num(finished) + ' of ' + num(run.tile.length)]
  ];
  // Several runs given: this section shows one of them, the comparison all.
  var runs = data.comparison ? data.comparison.candidateRuns : 1;
  if (runs > 1) {
    facts.splice(1, 0, ['Run shown', 'the first of ' + num(runs) + ' (--samples); \u201cCompared with baseline\u201d uses all ' + num(runs)]);
  }
  body.appendChild(factsTable(facts));

  // The grid: a tile that finished coloured by its busy cycles, on a scale from the least to the
  // greatest of the tiles that finished; one that stopped part way or never began in colours
  // of their own, as their busy cycles say nothing about how busy they were.
  body.appendChild(el('h3', {}, 'Busy cycles per tile'));
  // The ends are shown as they arrived; only the colours use rounded numbers.
  var lowest = -1, highest = -1;
  run.busy.forEach(function (b, k) {
    if (!run.finished[k]) return;
    if (lowest < 0 || compareFigures(b, run.busy[lowest]) < 0) lowest = k;
    if (highest < 0 || compareFigures(b, run.busy[highest]) > 0) highest = k;
  });
  function end(k) { return k < 0 ? num(0) : figure(run.busy[k], run.busyCapped[k]); }
  var least = lowest < 0 ? 0 : Number(run.busy[lowest]), most = highest < 0 ? 0 : Number(run.busy[highest]);
  // Tiles that all took the same are shown on a scale from zero, not in its top colour alone.
  var even = lowest < 0 || compareFigures(run.busy[lowest], run.busy[highest]) === 0;
  function scaled(busy) {
    if (even) return most > 0 ? busy / most : 0;
    return most > least ? (busy - least) / (most - least) : 1;  // apart only past 2^53
  }
  var legend = body.appendChild(el('div', { 'class': 'legend', id: 'run-legend' }));
  if (finished > 0) {
    legend.appendChild(ramp(even ? num(0) : end(lowest),
      end(highest) + ' busy cycles (' + time(run.busy[highest], run.busyCapped[highest]) + ')'));
    legend.appendChild(el('span', { 'class': 'legend-note' }, even
      ? 'the tiles that finished were all busy as long; the scale runs from 0'
      : 'from the least to the greatest busy cycles of the tiles that finished (first step start to last step end)'));
  }
  var stopped = 0, neverStarted = 0;
  run.tile.forEach(function (t, k) {
    if (!run.finished[k]) { if (run.started[k]) ++stopped; else ++neverStarted; }
  });
  if (stopped) legend.appendChild(swatch(UNFINISHED_COLOUR, 'did not finish (' + num(stopped) + ')', 'unfinished-swatch'));
  if (neverStarted) legend.appendChild(swatch(NEVER_STARTED_COLOUR, 'never started (' + num(neverStarted) + ')', 'never-started-swatch'));
  var grid = tileGrid(run.tile, 'busy cycles per tile'), svg = grid.svg;
  run.tile.forEach(function (tile, k) {
    var busy = Number(run.busy[k]);
    var attrs = Object.assign({ 'data-run-tile': tile }, grid.cell(k));
    var status = '';
    if (run.finished[k]) {
      attrs.fill = rampColour(scaled(busy));
    } else if (run.started[k]) {
      attrs.fill = UNFINISHED_COLOUR;
      attrs['class'] = 'unfinished';
      attrs['data-unfinished'] = 'true';
      status = '\ndid not finish';
    } else {
      attrs.fill = NEVER_STARTED_COLOUR;
      attrs['class'] = 'never-started';
      attrs['data-never-started'] = 'true';
      status = '\nnever started';
    }
    var rect = svgEl('rect', attrs);
    rect.kivTip = 'tile ' + tile + '\nbusy ' + cyclesAndTime(run.busy[k], run.busyCapped[k]) + status;
    svg.appendChild(rect);
  });
  tipsOn(svg);
  body.appendChild(el('div', { 'class': 'scroll' })).appendChild(svg);

  body.appendChild(el('h3', {}, 'Cycles by step kind'));
  // A share of a capped whole is unknown.
  var measured = run.measuredCapped ? 0 : Number(run.measured);
  function share(part) { return measured ? (100 * Number(part) / measured).toFixed(1) + '%' : '\u2013'; }
  var kinds = el('table', { 'class': 'facts', id: 'run-kinds' });
  var kindsHead = kinds.appendChild(el('tr'));
  ['Step kind', 'Cycles', 'Time', 'Share of measured cycles'].forEach(function (t) { kindsHead.appendChild(el('th', {}, t)); });
  STEP_KINDS.forEach(function (kind, k) {
    var tr = kinds.appendChild(el('tr'));
    tr.appendChild(el('td', {}, kind));
    tr.appendChild(el('td', { 'class': 'num' }, cycles(run.kinds[k], run.kindsCapped[k])));
    tr.appendChild(el('td', { 'class': 'num' }, time(run.kinds[k], run.kindsCapped[k])));
    tr.appendChild(el('td', { 'class': 'num' }, share(run.kinds[k])));
  });
  body.appendChild(kinds);
  body.appendChild(el('p', { 'class': 'note' }, 'Measured cycles: the steps that ended, on every tile, ' +
    cyclesAndTime(run.measured, run.measuredCapped) + ' together; each share is of these.'));

  body.appendChild(el('h3', {}, 'Top operations by cycles'));
  var ops = run.operations;
  new Table(body.appendChild(el('div', { id: 'run-operations' })), {
    count: ops.length,
    columns: [
      { title: 'Operation', cls: 'name', key: function (i) { return ops[i][0]; }, cell: function (i) { return ops[i][0]; } },
      { title: 'Cycles', numeric: true, key: function (i) { return sortKey(ops[i][1]); },
        cell: function (i) { return figure(ops[i][1], ops[i][3]); } },
      { title: 'Time', numeric: true, key: function (i) { return sortKey(ops[i][1]); },
        cell: function (i) { return time(ops[i][1], ops[i][3]); } },
      { title: 'Share of measured cycles', numeric: true, key: function (i) { return sortKey(ops[i][1]); },
        cell: function (i) { return share(ops[i][1]); } },
      { title: 'Steps', numeric: true, key: function (i) { return sortKey(ops[i][2]); }, cell: function (i) { return num(ops[i][2]); } }
    ],
    filterText: function () { return ''; }
  });

  // Slowest first, as kivpkg profile lists them; among equals, package order.
  body.appendChild(el('h3', {}, 'Slowest tiles'));
  body.appendChild(el('p', { 'class': 'note' }, 'Busy cycles: from the start of a tile\'s first step to the end of its last step that ended.'));
  var slowest = new Table(body.appendChild(el('div', { id: 'run-slowest' })), {
    count: run.tile.length,
    columns: [
      { title: 'Tile', numeric: true, key: function (i) { return run.tile[i]; }, cell: function (i) { return run.tile[i]; } },
      { title: 'Busy cycles', numeric: true, key: function (i) { return sortKey(run.busy[i]); },
        cell: function (i) { return figure(run.busy[i], run.busyCapped[i]); } },
      { title: 'Time', numeric: true, key: function (i) { return sortKey(run.busy[i]); },
        cell: function (i) { return time(run.busy[i], run.busyCapped[i]); } },
      { title: 'Finished', key: function (i) { return run.finished[i] ? 2 : run.started[i] ? 1 : 0; },
        cell: function (i) { return run.finished[i] ? 'yes' : run.started[i] ? 'did not finish' : 'never started'; } }
    ],
    filterText: function () { return ''; }
  });
  slowest.order.sort(function (a, b) { return compareFigures(run.busy[b], run.busy[a]) || a - b; });
  slowest.sortColumn = 1;
  slowest.descending = true;
  slowest.headers[1].setAttribute('aria-sort', 'descending');
  slowest.show(0);

  body.appendChild(el('h3', {}, 'Tiles that did not finish'));
  if (run.unfinished.length === 0) {
    body.appendChild(el('p', { 'class': 'note' }, 'Every tile finished.'));
  } else {
    var list = body.appendChild(el('ul', { id: 'run-unfinished' }));
    run.unfinished.forEach(function (line) { list.appendChild(el('li', {}, line)); });
  }
}
