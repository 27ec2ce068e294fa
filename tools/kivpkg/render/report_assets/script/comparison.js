// Compared with baseline: this run against the baseline's (--baseline).

// A diverging scale centred on no change: blue where the candidate is faster, red where it is
// slower, pale in between (a pair colour-blind readers tell apart). t runs from -1 to 1.
var FASTER = [33, 102, 172], SAME = [247, 247, 247], SLOWER = [178, 24, 43];
function divergingColour(t) {
  t = Math.min(1, Math.max(-1, t));
  var end = t < 0 ? FASTER : SLOWER, f = Math.abs(t);
  return 'rgb(' + SAME.map(function (v, k) { return Math.round(v + (end[k] - v) * f); }).join(',') + ')';
}
function divergingRamp(low, middle, high) {
  var box = el('span', { 'class': 'legend-ramp' });
  var stops = [];
  for (var s = 0; s <= 10; ++s) stops.push(divergingColour(s / 5 - 1) + ' ' + s * 10 + '%');
  box.appendChild(el('span', { 'class': 'ramp-low' }, low));
  box.appendChild(el('span', { 'class': 'ramp', title: middle, style: 'background: linear-gradient(to right, ' + stops.join(', ') + ')' }));
  box.appendChild(el('span', { 'class': 'ramp-high' }, high));
  return box;
}

function drawComparison(data) {
  var c = data.comparison;
  if (!c) return;
  reveal('comparison');
  var body = byId('comparison-body');
  var spread = c.baselineRuns >= 2 && c.candidateRuns >= 2;
  body.appendChild(factsTable([
    ['Runs', num(c.baselineRuns) + ' baseline, ' + num(c.candidateRuns) + ' candidate' +
      (spread ? '' : ' (a side of one run shows no spread: no change is marked)')],
    ['Span before', c.span[0]],
    ['Span after', c.span[1]],
    ['Change', c.span[2] + (c.span[3] ? ' *' : '')]
  ]));

  // Operations: both figures as numbers and as bars on one scale, the greatest figure full width.
  body.appendChild(el('h3', {}, 'Operations'));
  var ops = c.operations, most = 0;
  ops.forEach(function (o) { most = Math.max(most, Number(o[1] || 0), Number(o[2] || 0)); });
  function bars(i) {
    var box = el('span', { 'class': 'bars' });
    [[ops[i][1], 'bar-before', 'baseline'], [ops[i][2], 'bar-after', 'candidate']].forEach(function (b) {
      var width = b[0] === null || most === 0 ? 0 : Math.max(1, Math.round(160 * Number(b[0]) / most));
      box.appendChild(el('span', {
        'class': 'bar ' + b[1], style: 'width:' + width + 'px',
        title: b[2] + ': ' + (b[0] === null ? 'absent' : num(b[0]) + ' cycles')
      }));
    });
    return box;
  }
  function median(value) { return value === null ? '\u2013' : num(value); }
  var legend = body.appendChild(el('div', { 'class': 'legend' }));
  [['bar-before', 'baseline'], ['bar-after', 'candidate']].forEach(function (entry) {
    var item = legend.appendChild(el('span'));
    item.appendChild(el('span', { 'class': 'swatch ' + entry[0] }));
    item.appendChild(document.createTextNode(entry[1] + ' (median cycles)'));
  });
  new Table(body.appendChild(el('div', { id: 'comparison-operations' })), {
    count: ops.length,
    columns: [
      { title: 'Operation', cls: 'name', key: function (i) { return ops[i][0]; }, cell: function (i) { return ops[i][0]; } },
      { title: 'Baseline', numeric: true, key: function (i) { return ops[i][1] === null ? null : sortKey(ops[i][1]); },
        cell: function (i) { return median(ops[i][1]); } },
      { title: 'Candidate', numeric: true, key: function (i) { return ops[i][2] === null ? null : sortKey(ops[i][2]); },
        cell: function (i) { return median(ops[i][2]); } },
      { title: 'Change', numeric: true, key: function (i) { return ops[i][5]; }, cell: function (i) { return ops[i][3]; } },
      { title: '%', numeric: true, key: function (i) { return ops[i][5]; }, cell: function (i) { return ops[i][4]; } },
      { title: 'Noise', key: function (i) { return ops[i][6] ? 1 : 0; }, cell: function (i) { return ops[i][6] ? '*' : ''; } },
      { title: 'Before and after', key: function (i) { return Number(ops[i][2] || 0); }, cell: bars }
    ],
    filterText: function () { return ''; }
  });

  // Tiles coloured by relative change of busy cycles, the scale's ends the greatest either way.
  body.appendChild(el('h3', {}, 'Busy cycles per tile, change'));
  var tiles = c.tiles, widest = 0;
  tiles.ratio.forEach(function (r) { if (r !== null) widest = Math.max(widest, Math.abs(r - 1)); });
  // The ends are the widest change either way, with enough digits not to read as 0.0%.
  function pct(v) {
    var points = 100 * Math.abs(v);
    return (v < 0 ? '\u2212' : '+') + (points < 0.05 ? points.toPrecision(2) : points.toFixed(1)) + '%';
  }
  var tileLegend = body.appendChild(el('div', { 'class': 'legend', id: 'comparison-legend' }));
  // A scale of no width has no ends to name: every tile is in its middle colour.
  if (widest > 0) {
    tileLegend.appendChild(divergingRamp(pct(-widest) + ' (faster)', 'no change', pct(widest) + ' (slower)'));
  } else if (tiles.ratio.some(function (r) { return r !== null; })) {
    tileLegend.appendChild(swatch(divergingColour(0), 'no change: every tile on both sides as busy as in the baseline'));
  }
  tileLegend.appendChild(swatch(EMPTY_COLOUR, 'on one side only, or no baseline cycles'));
  var grid = tileGrid(tiles.tile, 'change of busy cycles per tile'), svg = grid.svg;
  tiles.tile.forEach(function (tile, k) {
    var ratio = tiles.ratio[k];
    var attrs = Object.assign({ 'data-compare-tile': tile }, grid.cell(k), {
      fill: ratio === null ? EMPTY_COLOUR : divergingColour(widest > 0 ? (ratio - 1) / widest : 0)
    });
    if (tiles.baseline[k] === null || tiles.candidate[k] === null) attrs['class'] = 'one-side';
    var rect = svgEl('rect', attrs);
    rect.kivTip = 'tile ' + tile + '\nbaseline ' + median(tiles.baseline[k]) + '\ncandidate ' + median(tiles.candidate[k]) +
      '\nchange ' + tiles.change[k] + (tiles.beyond[k] ? ' *' : '');
    svg.appendChild(rect);
  });
  tipsOn(svg);
  body.appendChild(el('div', { 'class': 'scroll' })).appendChild(svg);
}
