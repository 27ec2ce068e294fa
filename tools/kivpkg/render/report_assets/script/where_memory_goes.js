// Where memory goes: the package's memory by kind and name as a treemap, each tile's free bytes,
// the fullest tiles, and (kivpkg report --size-baseline) the growth since a baseline. Every
// figure is the library's (kivpkg size's); the script only lays them out.

var SIZE_COLOURS = {
  input: 'var(--input)', output: 'var(--output)', weight: 'var(--weight)', segment: 'var(--segment)',
  free: EMPTY_COLOUR, '[no tile image]': 'var(--region)'
};
var TREEMAP_WIDTH = 640, TREEMAP_HEIGHT = 360, KIND_BAND = 18;

// Rectangles for `values` (each > 0) filling `box` with areas in proportion, as near square as
// the squarified layout makes them; out[i] is values[i]'s.
function squarify(values, box) {
  var order = values.map(function (v, i) { return i; });
  order.sort(function (a, b) { return values[b] - values[a] || a - b; });
  var out = new Array(values.length);
  var x = box.x, y = box.y, w = box.width, h = box.height;
  var remaining = 0;
  values.forEach(function (v) { remaining += v; });
  // The worst aspect ratio of a strip holding `sum` units, its largest `most` and least `least`,
  // laid along a side of length `side`, at `scale` square pixels a unit.
  function worst(sum, most, least, side, scale) {
    var area = sum * scale, along = side * side;
    return Math.max(along * most * scale / (area * area), area * area / (along * least * scale));
  }
  for (var i = 0; i < order.length && remaining > 0;) {
    var side = Math.min(w, h), scale = w * h / remaining;
    var sum = values[order[i]], most = sum, least = sum, j = i + 1;
    var ratio = worst(sum, most, least, side, scale);
    while (j < order.length) {
      var v = values[order[j]];
      var next = worst(sum + v, Math.max(most, v), Math.min(least, v), side, scale);
      if (next > ratio) break;
      sum += v, most = Math.max(most, v), least = Math.min(least, v), ratio = next, ++j;
    }
    var thickness = sum * scale / side, at = 0;
    for (var k = i; k < j; ++k) {
      var length = values[order[k]] * scale / thickness;
      out[order[k]] = w >= h ? { x: x, y: y + at, width: thickness, height: length }
                             : { x: x + at, y: y, width: length, height: thickness };
      at += length;
    }
    if (w >= h) { x += thickness; w -= thickness; } else { y += thickness; h -= thickness; }
    remaining -= sum;
    i = j;
  }
  return out;
}

// The kinds of data.size.rows with their names: [{row, children: [row]}], rows as the data has them.
function sizeKinds(size) {
  var kinds = [];
  size.rows.forEach(function (row, index) {
    var entry = { index: index, depth: row[0], name: row[1], memory: row[2], file: row[3], tiles: row[4],
      max: row[5], folded: row[6] };
    if (entry.depth === 0) kinds.push(Object.assign(entry, { children: [] }));
    else if (kinds.length) kinds[kinds.length - 1].children.push(entry);
  });
  return kinds;
}

function sizeTip(entry, kind, total) {
  var share = Number(total) > 0 ? ' (' + (100 * Number(entry.memory) / Number(total)).toFixed(1) + '% of all)' : '';
  var lines = [kind === entry ? entry.name : kind.name + ' / ' + entry.name,
    'memory ' + bytes(entry.memory) + share, 'file ' + bytes(entry.file)];
  if (entry.folded) lines.push(num(entry.folded) + ' names folded into one');
  else lines.push('on ' + num(entry.tiles) + (Number(entry.tiles) === 1 ? ' tile' : ' tiles') +
    ', at most ' + bytes(entry.max) + ' on one');
  return lines.join('\n');
}

// A name inside its rectangle when there is room for some of it.
function boxLabel(svg, box, text) {
  var room = Math.floor((box.width - 6) / 6.5);
  if (box.height < 14 || room < 3) return;
  var shown = text.length > room ? text.slice(0, room - 1) + '\u2026' : text;
  svg.appendChild(svgEl('text', { x: box.x + 3, y: box.y + 12, 'class': 'treemap-label' }, shown));
}

function drawTreemap(size, kinds) {
  var holder = byId('size-treemap'), back = byId('size-back'), where = byId('size-where');
  var usedOnly = byId('size-used-only');
  var zoomed = null;
  function area(entries) { return entries.map(function (e) { return Math.max(0, Number(e.memory)); }); }
  function rect(entry, kind, box, attrs) {
    var shape = svgEl('rect', Object.assign({
      x: box.x, y: box.y, width: Math.max(0, box.width), height: Math.max(0, box.height),
      fill: SIZE_COLOURS[kind.name] || 'var(--segment)', 'data-size-row': entry.index
    }, attrs));
    shape.kivTip = sizeTip(entry, kind, size.total[0]);
    shape.kivKind = kind;
    return shape;
  }
  function draw() {
    var svg = svgEl('svg', {
      id: 'size-treemap-svg', viewBox: '0 0 ' + TREEMAP_WIDTH + ' ' + TREEMAP_HEIGHT, role: 'img',
      'aria-label': 'tile memory by kind and name'
    });
    var whole = { x: 0, y: 0, width: TREEMAP_WIDTH, height: TREEMAP_HEIGHT };
    if (zoomed) {
      var inner = zoomed.children.filter(function (c) { return Number(c.memory) > 0; });
      squarify(area(inner), whole).forEach(function (box, i) {
        svg.appendChild(rect(inner[i], zoomed, box, { 'class': 'treemap-name' }));
        boxLabel(svg, box, inner[i].name);
      });
    } else {
      // Free bytes are most of a window in most packages; left out, the used kinds fill the map.
      var shown = kinds.filter(function (k) { return Number(k.memory) > 0 && !(usedOnly.checked && k.name === 'free'); });
      squarify(area(shown), whole).forEach(function (box, i) {
        var kind = shown[i];
        svg.appendChild(rect(kind, kind, box, { 'class': 'treemap-kind', 'data-size-kind': kind.name }));
        boxLabel(svg, box, kind.name);
        // The kind's names inside it, under the band that names the kind.
        var band = box.height > 2 * KIND_BAND ? KIND_BAND : 0;
        var inside = { x: box.x + 2, y: box.y + band, width: box.width - 4, height: box.height - band - 2 };
        var names = kind.children.filter(function (c) { return Number(c.memory) > 0; });
        if (inside.width <= 0 || inside.height <= 0) return;
        squarify(area(names), inside).forEach(function (place, n) {
          svg.appendChild(rect(names[n], kind, place, { 'class': 'treemap-name' }));
          if (band) boxLabel(svg, place, names[n].name);
        });
      });
    }
    svg.addEventListener('click', function (event) {
      if (zoomed) zoom(null);
      else if (event.target.kivKind) zoom(event.target.kivKind);
    });
    tipsOn(svg);
    holder.textContent = '';
    holder.appendChild(svg);
    back.hidden = !zoomed;
    where.textContent = zoomed ? zoomed.name + ': ' + bytes(zoomed.memory) + '; click to go back to every kind'
      : (usedOnly.checked ? 'every kind but free: ' + bytes(size.used) : 'every kind: ' + bytes(size.total[0])) +
        '; click a kind to see its names';
  }
  function zoom(kind) {
    zoomed = kind;
    hideTip();
    draw();
  }
  back.addEventListener('click', function () { zoom(null); });
  usedOnly.addEventListener('change', function () { zoom(null); });
  draw();
}

// As the heatmap: the scale runs from the most to the least free bytes among the tiles, so that
// tiles a few bytes apart still differ; when they all keep the same, over the whole window.
function drawFreeGrid(data, size) {
  var windowSize = data.window[1] - data.window[0];
  var tiles = size.tiles, legend = byId('size-legend');
  var least = Infinity, most = 0;
  tiles.free.forEach(function (f) { least = Math.min(least, Number(f)); most = Math.max(most, Number(f)); });
  var even = least === most;
  function scaled(free) { return even ? 1 - free / windowSize : (most - free) / (most - least); }
  if (!tiles.tile.length) return;
  if (even) {
    legend.appendChild(ramp(bytes(windowSize) + ' free', '0 B free'));
    legend.appendChild(el('span', { 'class': 'legend-note' }, 'every tile keeps the same, ' + bytes(most) + ' free'));
  } else {
    legend.appendChild(ramp(bytes(most) + ' free', bytes(least) + ' free (most to least in this package)'));
  }
  var grid = tileGrid(tiles.tile, 'free bytes per tile'), svg = grid.svg;
  for (var k = 0; k < tiles.tile.length; ++k) {
    var cell = svgEl('rect', Object.assign({ 'data-size-tile': tiles.tile[k] }, grid.cell(k), {
      fill: rampColour(scaled(Number(tiles.free[k])))
    }));
    cell.kivTip = 'tile ' + tiles.tile[k] + '\nfree ' + bytes(tiles.free[k]) + '\nused ' + bytes(tiles.used[k]) +
      ' (' + (100 * Number(tiles.used[k]) / windowSize).toFixed(1) + '% of the window)';
    svg.appendChild(cell);
  }
  tipsOn(svg);
  byId('size-grid').appendChild(svg);
}

// As kivpkg size's headroom: the ten tiles with the least free bytes, then median and least.
var FULLEST_TILES = 10;
function drawFullest(data, size) {
  var windowSize = data.window[1] - data.window[0];
  var tiles = size.tiles, body = byId('size-fullest');
  body.appendChild(el('p', { 'class': 'note' }, 'used ' + bytes(size.used) + ' of ' + num(tiles.tile.length) +
    (tiles.tile.length === 1 ? ' tile, ' : ' tiles, ') + bytes(size.overlapping) + ' covered more than once'));
  if (!tiles.tile.length) return;
  new Table(body.appendChild(el('div', { id: 'size-fullest-table' })), {
    count: Math.min(FULLEST_TILES, tiles.tile.length),
    columns: [
      { title: 'Tile', numeric: true, key: function (i) { return tiles.tile[i]; }, cell: function (i) { return String(tiles.tile[i]); } },
      { title: 'Free bytes', numeric: true, key: function (i) { return sortKey(tiles.free[i]); }, cell: function (i) { return num(tiles.free[i]); } },
      { title: 'Used', numeric: true, key: function (i) { return sortKey(tiles.used[i]); },
        cell: function (i) { return (100 * Number(tiles.used[i]) / windowSize).toFixed(1) + '%'; } }
    ],
    filterText: function () { return ''; }
  });
  body.appendChild(el('p', { 'class': 'note' }, 'free bytes per tile: median ' + num(size.median) + ', least ' + num(size.least)));
}

// The growth since the baseline, in the library's order: kinds, each followed by its names.
function drawGrowth(size) {
  var growth = size.growth;
  if (!growth) return;
  var body = byId('size-growth');
  body.hidden = false;
  body.appendChild(el('h3', {}, 'Growth since the baseline'));
  body.appendChild(el('p', { 'class': 'note' }, 'used bytes ' + num(growth.beforeUsed) + ' \u2192 ' +
    num(growth.afterUsed)));
  var rows = growth.rows.concat([[-1, 'TOTAL'].concat(growth.total, [0])]);
  var table = body.appendChild(el('table', { id: 'size-growth-table' }));
  var head = table.appendChild(el('thead')).appendChild(el('tr'));
  ['Kind / name', 'Before', 'After', 'Delta', '%', 'Change'].forEach(function (title, c) {
    head.appendChild(el('th', c > 0 && c < 5 ? { 'class': 'num' } : {}, title));
  });
  var tbody = table.appendChild(el('tbody'));
  rows.forEach(function (row) {
    var tr = tbody.appendChild(el('tr', { 'class': 'growth-' + (row[0] < 0 ? 'total' : 'depth-' + row[0]) }));
    tr.appendChild(el('td', { 'class': 'name' }, row[1]));
    tr.appendChild(el('td', { 'class': 'num' }, num(row[3])));
    tr.appendChild(el('td', { 'class': 'num' }, num(row[4])));
    var sign = row[5].charAt(0);
    tr.appendChild(el('td', { 'class': 'num' + (sign === '+' ? ' grew' : sign === '-' ? ' shrank' : '') }, num(row[5])));
    tr.appendChild(el('td', { 'class': 'num' }, row[6]));
    tr.appendChild(el('td', {}, row[2]));
  });
  var tiles = growth.tiles;
  var grown = [];
  for (var i = 0; i < tiles.tile.length && grown.length < FULLEST_TILES; ++i) {
    if (tiles.delta[i].charAt(0) === '+') grown.push(i);
  }
  if (!grown.length) {
    body.appendChild(el('p', { 'class': 'note' }, 'no tile grew'));
    return;
  }
  body.appendChild(el('h3', {}, 'Tiles grown most'));
  var tileTable = body.appendChild(el('table', { id: 'size-grown-tiles' }));
  var tileHead = tileTable.appendChild(el('thead')).appendChild(el('tr'));
  ['Tile', 'Before', 'After', 'Delta'].forEach(function (title) { tileHead.appendChild(el('th', { 'class': 'num' }, title)); });
  var tileBody = tileTable.appendChild(el('tbody'));
  grown.forEach(function (k) {
    var tr = tileBody.appendChild(el('tr'));
    [String(tiles.tile[k]), num(tiles.before[k]), num(tiles.after[k]), num(tiles.delta[k])].forEach(function (text) {
      tr.appendChild(el('td', { 'class': 'num' }, text));
    });
  });
}

function drawSize(data) {
  var size = data.size;
  drawTreemap(size, sizeKinds(size));
  drawGrowth(size);
  drawFreeGrid(data, size);
  drawFullest(data, size);
}
