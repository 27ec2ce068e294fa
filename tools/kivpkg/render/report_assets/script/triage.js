// Triage: how each tile ended the run (kivpkg report --memory).

// Indexed by how a tile ended (TileEnding in report_triage.hpp).
var ENDINGS = [
  ['finished', '#5ec962'], ['faulted', '#d62728'], ['running', '#ff9f1c'],
  ['not started', '#3b528b'], ['other state', '#9467bd'], ['no diagnostics', EMPTY_COLOUR],
  ['state and profile disagree', '#e377c2']
];

function drawTriage(data) {
  var triage = data.triage;
  if (!triage) return;
  reveal('triage');
  var legend = byId('triage-legend');
  var counts = ENDINGS.map(function () { return 0; });
  triage.ending.forEach(function (e) { counts[e] += 1; });
  ENDINGS.forEach(function (ending, e) {
    if (counts[e] === 0) return;
    legend.appendChild(swatch(ending[1], ending[0] + ' (' + num(counts[e]) + ')'));
  });

  var grid = tileGrid(triage.tile, 'how each tile ended'), svg = grid.svg;
  for (var k = 0; k < triage.tile.length; ++k) {
    var rect = svgEl('rect', Object.assign({ 'data-triage-tile': triage.tile[k] }, grid.cell(k),
      { fill: ENDINGS[triage.ending[k]][1] }));
    rect.kivTip = triage.line[k];
    rect.kivIndex = k;
    svg.appendChild(rect);
  }
  svg.addEventListener('click', function (event) {
    if (event.target.kivIndex !== undefined) byId('triage-tile').textContent = triage.line[event.target.kivIndex];
  });
  tipsOn(svg);
  byId('triage-grid').appendChild(svg);

  var body = byId('triage-body');
  // What makes the dumps doubtful comes first, before any figure of them.
  triage.warnings.forEach(function (line) { body.appendChild(el('p', { 'class': 'warning' }, line)); });
  body.appendChild(el('p', {}, triage.allFinished ? 'Every tile finished.' : 'Not every tile finished.'));
  body.appendChild(el('h3', {}, 'Groups'));
  var groups = triage.groups;
  new Table(body.appendChild(el('div', { id: 'triage-groups' })), {
    count: groups.length,
    columns: [
      { title: 'Tiles', numeric: true, key: function (i) { return groups[i][1].length; },
        cell: function (i) { return num(groups[i][1].length); } },
      { title: 'How they ended', cls: 'name', key: function (i) { return groups[i][0]; },
        cell: function (i) { return groups[i][0].replace(/^\s*[\d,]+ tiles? /, ''); } }
    ],
    filterText: function () { return ''; }
  });
  if (triage.outputs.length) {
    body.appendChild(el('h3', {}, 'Outputs'));
    var list = body.appendChild(el('ul', { id: 'triage-outputs' }));
    triage.outputs.forEach(function (line) { list.appendChild(el('li', {}, line)); });
  }
}
