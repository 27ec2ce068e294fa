// Bindings: every input, output and weight in one table.

function drawBindings(data) {
  var b = data.bindings;
  function shapeText(i) { return '[' + b.shape[i].join(', ') + ']'; }
  function sliceCount(i) { return sortKey(b.sliceCount[i]); }
  var table = new Table(byId('bindings-table'), {
    count: b.name.length,
    attrs: { id: 'bindings-list' },
    rowAttrs: function () { return { 'class': 'binding-row' }; },
    columns: [
      { title: 'Name', cls: 'name', key: function (i) { return b.name[i]; }, cell: function (i) { return b.name[i]; } },
      { title: 'Kind', key: function (i) { return b.kind[i]; }, cell: function (i) {
        return el('span', { 'class': 'kind-' + KINDS[b.kind[i]] }, KINDS[b.kind[i]]);
      } },
      { title: 'Dtype', key: function (i) { return b.dtype[i]; }, cell: function (i) { return b.dtype[i]; } },
      { title: 'Shape', key: function (i) { return b.shape[i].reduce(function (p, e) { return p * e; }, 1); }, cell: shapeText },
      { title: 'Slices', numeric: true, key: sliceCount, cell: function (i) { return num(b.sliceCount[i]); } },
      { title: 'Size (bytes)', numeric: true, key: function (i) { return b.size[i] === null ? null : sortKey(b.size[i]); },
        cell: function (i) { return b.size[i] === null ? 'beyond 2^64 \u2212 1' : num(b.size[i]); } },
      { title: 'Tiles touched', numeric: true, key: function (i) { return b.tiles[i]; }, cell: function (i) { return num(b.tiles[i]); } }
    ],
    filterText: function (i) { return b.name[i]; }
  });
  byId('binding-filter').addEventListener('input', function (event) { table.setFilter(event.target.value); });
}
