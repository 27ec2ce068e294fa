// Profile plans: steps and planned cycles per tile.

function drawProfile(data) {
  var p = data.profile;
  var columns = [
    { title: 'Tile', numeric: true, key: function (i) { return p.tile[i]; }, cell: function (i) { return p.tile[i]; } }
  ];
  STEP_KINDS.forEach(function (kind, k) {
    columns.push({ title: kind, numeric: true, key: function (i) { return sortKey(p.stepsByKind[i][k]); },
      cell: function (i) { return num(p.stepsByKind[i][k]); } });
  });
  ['Send', 'Receive', 'Partner-busy'].forEach(function (kind, k) {
    columns.push({ title: kind + ' cycles', numeric: true, key: function (i) { return sortKey(p.cycles[i][k]); },
      cell: function (i) { return num(p.cycles[i][k]); } });
  });
  if (p.backward.some(function (n) { return Number(n) > 0; })) {
    columns.push({ title: 'Backward activities', numeric: true,
      key: function (i) { return sortKey(p.backward[i]); }, cell: function (i) { return num(p.backward[i]); } });
  }
  var body = byId('profile-body');
  if (p.tile.length === 0) { body.appendChild(el('p', { 'class': 'note' }, 'The package has no profile plans.')); return; }
  body.appendChild(el('p', { 'class': 'note' }, 'Steps of each kind, and cycles summed over each tile\'s exchange activities; a backward activity (ending before it starts) counts as zero cycles.'));
  new Table(body.appendChild(el('div')), { count: p.tile.length, columns: columns, filterText: function () { return ''; } });
}
