// Host exchange: pages and calls.

// Slices of one direction of a call, grouped by batch: entry k of `ends` is one past the last
// slice of batch k. Slices past the last end are listed on their own.
function batchesOf(slices, ends) {
  var box = el('div');
  var count = slices.length / 4, first = 0;
  if (count === 0) return box;
  var groups = ends.map(function (end, k) { return [k, end]; });
  if (ends.length === 0 || ends[ends.length - 1] < count) groups.push([null, count]);
  groups.forEach(function (group) {
    var last = Math.min(group[1], count);
    var title = group[0] === null ? (ends.length ? 'after the last batch' : 'no batches')
      : 'batch ' + group[0];
    var block = box.appendChild(el('div', { 'class': 'batch' }));
    block.appendChild(el('div', {}, title + ': slices ' + first + '\u2013' + (last - 1)));
    var table = block.appendChild(el('table'));
    var head = table.appendChild(el('tr'));
    ['page', 'page offset', 'file offset', 'size'].forEach(function (t) { head.appendChild(el('th', { 'class': 'num' }, t)); });
    for (var s = first; s < last; ++s) {
      var tr = table.appendChild(el('tr'));
      for (var f = 0; f < 4; ++f) tr.appendChild(el('td', { 'class': 'num' }, f === 1 ? hex(slices[s * 4 + f]) : num(slices[s * 4 + f])));
    }
    first = Math.max(first, last);
  });
  return box;
}

function callSlices(slices, ends) {
  var details = el('details');
  details.appendChild(el('summary', {}, num(slices.length / 4) + ' in ' + num(ends.length) + ' batches'));
  details.addEventListener('toggle', function () {
    if (details.open && details.children.length === 1) details.appendChild(batchesOf(slices, ends));
  });
  return details;
}

function drawHost(data) {
  var host = data.host, body = byId('host-body');
  body.appendChild(factsTable([
    ['Startup mark', hex(host.startupMark)],
    ['Command word', 'page ' + host.commandPage + ', offset ' + hex(host.commandOffset)],
    ['Attach order', host.attachOrder.length ? host.attachOrder.join(' \u2192 ') : 'none']
  ]));
  body.appendChild(el('h3', {}, 'Pages'));
  var pages = host.pages;
  var attachAt = new Map();
  host.attachOrder.forEach(function (page, position) { if (!attachAt.has(page)) attachAt.set(page, position); });
  new Table(body.appendChild(el('div')), {
    count: pages.length,
    columns: [
      { title: 'Index', numeric: true, key: function (i) { return pages[i][0]; }, cell: function (i) { return num(pages[i][0]); } },
      { title: 'Size (bytes)', numeric: true, key: function (i) { return sortKey(pages[i][1]); }, cell: function (i) { return num(pages[i][1]); } },
      { title: 'Attach position', numeric: true, key: function (i) { var p = attachAt.get(pages[i][0]); return p === undefined ? null : p; },
        cell: function (i) { var p = attachAt.get(pages[i][0]); return p === undefined ? 'not attached' : num(p + 1); } }
    ],
    filterText: function () { return ''; }
  });
  body.appendChild(el('h3', {}, 'Calls'));
  var calls = host.calls;
  new Table(body.appendChild(el('div')), {
    count: calls.length,
    columns: [
      { title: 'Name', cls: 'name', key: function (i) { return calls[i].name; }, cell: function (i) { return calls[i].name; } },
      { title: 'Command', numeric: true, key: function (i) { return calls[i].command; }, cell: function (i) { return hex(calls[i].command); } },
      { title: 'Phases', numeric: true, key: function (i) { return calls[i].phases; }, cell: function (i) { return num(calls[i].phases); } },
      { title: 'Invocations', numeric: true, key: function (i) { return calls[i].invocations; }, cell: function (i) { return num(calls[i].invocations); } },
      { title: 'Input slices', key: function (i) { return calls[i].inputs.length; }, cell: function (i) { return callSlices(calls[i].inputs, calls[i].inputBatchEnds); } },
      { title: 'Output slices', key: function (i) { return calls[i].outputs.length; }, cell: function (i) { return callSlices(calls[i].outputs, calls[i].outputBatchEnds); } }
    ],
    filterText: function () { return ''; }
  });
}
