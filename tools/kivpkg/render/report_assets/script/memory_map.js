// Memory map: one tile's segments, slices, regions and symbols along its addresses.

// Overlapping items of one lane are stacked in rows, each item in the first row free at its
// start; past MAX_ROWS they share the row that frees first.
var MAX_ROWS = 12;
function stack(items) {
  items.sort(function (a, b) { return a.start - b.start || b.end - a.end; });
  var ends = [];
  items.forEach(function (item) {
    var row = -1;
    for (var r = 0; r < ends.length; ++r) if (ends[r] <= item.start) { row = r; break; }
    if (row < 0 && ends.length < MAX_ROWS) { row = ends.length; ends.push(0); }
    if (row < 0) {
      row = 0;
      for (var q = 1; q < ends.length; ++q) if (ends[q] < ends[row]) row = q;
    }
    ends[row] = Math.max(ends[row], item.end);
    item.row = row;
  });
  return Math.max(1, ends.length);
}

function mapItems(data, index, tile) {
  var items = [];
  var segments = data.tiles.segments[index];
  for (var s = 0; s + 3 < segments.length; s += 4) {
    items.push({
      lane: 0, kind: 'segment', name: 'segment ' + s / 4, start: segments[s], end: segments[s] + segments[s + 1],
      note: 'initialised ' + num(segments[s + 2]) + ' B, flags ' + hex(segments[s + 3])
    });
  }
  var slices = data.tiles.slices[index], b = data.bindings;
  for (var k = 0; k < slices.length; k += 3) {
    var kind = b.kind[slices[k]];
    items.push({
      lane: 1 + kind, kind: KINDS[kind], name: b.name[slices[k]],
      start: slices[k + 1], end: slices[k + 1] + slices[k + 2], note: ''
    });
  }
  data.regions.forEach(function (region) {
    if (region[0] !== tile && region[0] !== data.anyTile) return;
    items.push({
      lane: 4, kind: 'debug region', name: region[3], start: region[1], end: region[1] + region[2],
      note: region[0] === data.anyTile ? 'on every tile' : ''
    });
  });
  return items;
}

var LANES = ['Segments', 'Inputs', 'Outputs', 'Weights', 'Debug regions'];
var MAX_SYMBOL_LABELS = 200;
var LANE_COLOURS = ['var(--segment)', 'var(--input)', 'var(--output)', 'var(--weight)', 'var(--region)'];

// The part of the window the axis shows: all of it, or (zoomed) the addresses the tile's
// items use, so that small slices become wide enough to read.
function axisRange(items, base, end, zoomed) {
  if (!zoomed) return [base, end];
  var low = end, high = base;
  items.forEach(function (item) {
    if (item.end <= base || item.start >= end) return;
    low = Math.min(low, Math.max(item.start, base));
    high = Math.max(high, Math.min(item.end, end));
  });
  if (low >= high) return [base, end];
  var pad = Math.max(16, Math.round((high - low) / 50));
  return [Math.max(base, low - pad), Math.min(end, high + pad)];
}

// Axis ticks at round addresses, about eight of them, none crowding the ends' labels.
function axisTicks(from, to, x) {
  var step = 16;
  while ((to - from) / step > 8) step *= 2;
  var ticks = [from];
  for (var a = (Math.floor(from / step) + 1) * step; a < to; a += step) {
    if (x(a) - x(from) >= 80 && x(to) - x(a) >= 80) ticks.push(a);
  }
  ticks.push(to);
  return ticks;
}

function drawMap(data, tile, index, zoomed) {
  var base = data.window[0], end = data.window[1];
  var items = mapItems(data, index, tile);
  var shown = axisRange(items, base, end, zoomed), from = shown[0], to = shown[1];
  var width = 1200, left = 110, right = 16, plot = width - left - right;
  var rowHeight = 18, laneGap = 10, charWidth = 6.2;
  function x(address) {
    return left + plot * (Math.min(Math.max(address, from), to) - from) / (to - from);
  }
  var lanes = LANES.map(function () { return []; });
  items.forEach(function (item) { lanes[item.lane].push(item); });
  var y = 8, laneTops = [], rowsOf = [];
  lanes.forEach(function (laneItems, l) {
    rowsOf[l] = stack(laneItems);
    laneTops[l] = y;
    y += rowsOf[l] * rowHeight + laneGap;
    // A label may run on past its item up to the next item of its row, or sit before it
    // back to the previous one.
    var nextStart = [], previousEnd = [];
    for (var k = laneItems.length - 1; k >= 0; --k) {
      var row = laneItems[k].row;
      laneItems[k].limit = nextStart[row] === undefined ? to : nextStart[row];
      nextStart[row] = laneItems[k].start;
    }
    laneItems.forEach(function (item) {
      item.floor = previousEnd[item.row] === undefined ? from : previousEnd[item.row];
      previousEnd[item.row] = Math.max(item.end, item.floor);
    });
  });
  // The debug symbols that cover something on this tile (name, address, bytes covered) as ticks
  // with their names, in a lane of their own; past MAX_SYMBOL_LABELS in view only the ticks are
  // drawn, their names on hover.
  var symbols = [], cover = data.tiles.symbolLists[data.tiles.symbolList[index]];
  for (var c = 0; c + 1 < cover.length; c += 2) {
    var named = data.symbols[cover[c]];
    if (named[1] >= from && named[1] < to) symbols.push([named[0], named[1], cover[c + 1]]);
  }
  var symbolTop = y, symbolHeight = symbols.length ? 30 : 0;
  y += symbolHeight + (symbols.length ? laneGap : 0);
  var height = y + 30;
  var svg = svgEl('svg', { viewBox: '0 0 ' + width + ' ' + height, role: 'img', 'aria-label': 'memory map of tile ' + tile });
  if (symbols.length) {
    svg.appendChild(svgEl('text', { x: 4, y: symbolTop + 13 }, 'Debug symbols'));
    var labelled = symbols.length <= MAX_SYMBOL_LABELS, lastLabelEnd = -Infinity;
    symbols.forEach(function (symbol) {
      var sx = x(symbol[1]);
      var tick = svgEl('line', { 'class': 'symbol-tick', x1: sx, x2: sx, y1: symbolTop, y2: symbolTop + 12, 'data-symbol': symbol[0] });
      tick.kivTip = 'debug symbol ' + symbol[0] + '\n' + hex(symbol[1]) + ' to ' + hex(symbol[1] + symbol[2]) +
        ' (' + num(symbol[2]) + ' B)';
      svg.appendChild(tick);
      // Labels that would run into the previous one are left to the tooltip.
      if (labelled && sx >= lastLabelEnd) {
        var label = symbol[0].length > 24 ? symbol[0].slice(0, 23) + '\u2026' : symbol[0];
        svg.appendChild(svgEl('text', { 'class': 'symbol-name', x: sx + 2, y: symbolTop + 24 }, label));
        lastLabelEnd = sx + 4 + label.length * charWidth;
      }
    });
  }
  lanes.forEach(function (laneItems, l) {
    svg.appendChild(svgEl('rect', {
      x: left, y: laneTops[l] - 2, width: plot, height: rowsOf[l] * rowHeight + 4, fill: '#f3f5f7', 'pointer-events': 'none'
    }));
    svg.appendChild(svgEl('text', { x: 4, y: laneTops[l] + 13 }, LANES[l]));
    laneItems.forEach(function (item) {
      if (item.end <= from || item.start >= to) return;
      var x0 = x(item.start), x1 = x(item.end), top = laneTops[l] + item.row * rowHeight;
      var rect = svgEl('rect', {
        x: x0, y: top, width: Math.max(1, x1 - x0), height: rowHeight - 3, fill: LANE_COLOURS[l], rx: 1.5
      });
      rect.kivTip = item.kind + ' ' + item.name + '\n' + range(item.start, item.end - item.start) +
        (item.note ? '\n' + item.note : '');
      svg.appendChild(rect);
      // Inside the item in white where it fits, else after it in ink where there is room.
      var inside = Math.floor((x1 - x0 - 6) / charWidth);
      var after = Math.floor((x(item.limit) - x1 - 8) / charWidth);
      var before = Math.floor((x0 - x(item.floor) - 8) / charWidth);
      var fits = Math.min(item.name.length, 6), place, room;
      if (inside >= fits) { place = 'inside'; room = inside; }
      else if (after >= fits || after >= before) { place = 'after'; room = after; }
      else { place = 'before'; room = before; }
      if (room < 3) return;
      var label = item.name.length > room ? item.name.slice(0, room - 1) + '\u2026' : item.name;
      svg.appendChild(svgEl('text', {
        x: place === 'inside' ? x0 + 3 : place === 'after' ? x1 + 3 : x0 - 3,
        y: top + 11, 'pointer-events': 'none', 'text-anchor': place === 'before' ? 'end' : 'start',
        style: place === 'inside' ? 'fill:#fff' : ''
      }, label));
    });
  });
  var axisY = y + 2;
  svg.appendChild(svgEl('line', { x1: left, x2: left + plot, y1: axisY, y2: axisY, stroke: '#5b6570' }));
  var ticks = axisTicks(from, to, x);
  ticks.forEach(function (tick, t) {
    svg.appendChild(svgEl('line', { x1: x(tick), x2: x(tick), y1: axisY, y2: axisY + 5, stroke: '#5b6570' }));
    svg.appendChild(svgEl('text', {
      x: x(tick), y: axisY + 18, 'text-anchor': t === 0 ? 'start' : t === ticks.length - 1 ? 'end' : 'middle'
    }, hex(tick)));
  });
  tipsOn(svg);
  var body = byId('map-body');
  body.textContent = '';
  body.appendChild(el('h3', {}, 'Tile ' + tile + ': ' + num(items.length) + ' items'));
  body.appendChild(svg);

  // The table lists the items in address order, whatever order the lanes drew them in.
  items = items.slice().sort(function (a, b) { return a.start - b.start || a.end - b.end || a.lane - b.lane; });
  new Table(byId('map-table'), {
    count: items.length,
    columns: [
      { title: 'Kind', key: function (i) { return items[i].lane; }, cell: function (i) { return items[i].kind; } },
      { title: 'Name', cls: 'name', key: function (i) { return items[i].name; }, cell: function (i) { return items[i].name; } },
      { title: 'Start', numeric: true, key: function (i) { return items[i].start; }, cell: function (i) { return hex(items[i].start); } },
      { title: 'End', numeric: true, key: function (i) { return items[i].end; }, cell: function (i) { return hex(items[i].end); } },
      { title: 'Size', numeric: true, key: function (i) { return items[i].end - items[i].start; }, cell: function (i) { return num(items[i].end - items[i].start); } },
      { title: 'Note', key: function (i) { return items[i].note; }, cell: function (i) {
        var outside = items[i].end <= base || items[i].start >= end;
        return items[i].note + (outside ? (items[i].note ? '; ' : '') + 'outside the tile memory window' : '');
      } }
    ],
    filterText: function () { return ''; }
  });
}

function setUpMap(data, rects) {
  var indexOf = new Map();
  data.tiles.tile.forEach(function (t, i) { indexOf.set(t, i); });
  var selected = null, current = null;
  byId('map-zoom').addEventListener('change', function () {
    if (current !== null) drawMap(data, current, indexOf.get(current), byId('map-zoom').checked);
  });
  function selectTile(tile, scroll) {
    var message = byId('tile-message');
    var index = indexOf.get(tile);
    if (index === undefined) {
      message.textContent = 'The package has no tile image ' + tile + '.';
      return;
    }
    message.textContent = '';
    byId('tile-input').value = tile;
    if (selected) selected.classList.remove('selected');
    selected = rects.get(tile);
    selected.classList.add('selected');
    current = tile;
    drawMap(data, tile, index, byId('map-zoom').checked);
    if (scroll) byId('memory-map').scrollIntoView();
  }
  byId('tile-form').addEventListener('submit', function (event) {
    event.preventDefault();
    var text = byId('tile-input').value.trim();
    if (!/^\d+$/.test(text)) { byId('tile-message').textContent = 'A tile is a whole number.'; return; }
    selectTile(Number(text), false);
  });
  return selectTile;
}
