// Draws the report from the JSON data above. Package texts are only ever set as textContent or
// SVG text, never parsed as markup. Errors are recorded on <html data-errors> so that a test
// (or a user) can see that the page ran cleanly; <html data-ready> marks a finished run.
(function () {
  'use strict';
  var root = document.documentElement;
  function recordError(message) {
    var before = root.getAttribute('data-errors');
    root.setAttribute('data-errors', (before ? before + '\n' : '') + message);
  }
  window.addEventListener('error', function (event) {
    recordError(String(event.message || event.error));
  });
  window.addEventListener('unhandledrejection', function (event) {
    recordError(String(event.reason));
  });

  var SVG = 'http://www.w3.org/2000/svg';
  var KINDS = ['input', 'output', 'weight'];
  var STEP_KINDS = ['Exchange', 'Compute', 'Synchronization', 'Idle'];
  var ANY_TILE = 4294967295;
  var PAGE_ROWS = 500;

  // ---- small helpers ------------------------------------------------------------------------

  function el(tag, attrs, text) {
    var node = document.createElement(tag);
    for (var name in attrs || {}) node.setAttribute(name, attrs[name]);
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }
  function svgEl(tag, attrs, text) {
    var node = document.createElementNS(SVG, tag);
    for (var name in attrs || {}) node.setAttribute(name, attrs[name]);
    if (text !== undefined) node.textContent = String(text);
    return node;
  }
  function byId(id) { return document.getElementById(id); }
  // Figures above 2^53 arrive as decimal strings and are shown as they are.
  function num(value) {
    if (value === null || value === undefined) return '\u2014';
    if (typeof value === 'string') return value.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    return value.toLocaleString('en-US');
  }
  function hex(value) { return '0x' + Number(value).toString(16); }
  function bytes(value) {
    if (value === null) return 'size overflows 64 bits';
    var n = Number(value);
    if (n < 1024) return num(value) + ' B';
    var units = ['KiB', 'MiB', 'GiB', 'TiB'];
    var i = -1;
    do { n /= 1024; ++i; } while (n >= 1024 && i < units.length - 1);
    return num(value) + ' B (' + n.toFixed(1) + ' ' + units[i] + ')';
  }
  function range(start, size) {
    return hex(start) + '\u2013' + hex(start + size) + ' (' + num(size) + ' B)';
  }
  function sortKey(value) { return typeof value === 'string' ? Number(value) : value; }
  // The exact order of two figures as they arrive; Number() would make neighbours past 2^53 equal.
  function compareFigures(a, b) {
    if (typeof a === 'number' && typeof b === 'number') return a - b;
    if (typeof a !== typeof b) return typeof a === 'number' ? -1 : 1;
    return a.length !== b.length ? a.length - b.length : (a < b ? -1 : a > b ? 1 : 0);
  }
  // A sum the library capped at 2^64 - 1 is a floor, never shown as the figure itself.
  function figure(value, capped) { return (capped ? 'at least ' : '') + num(value); }
  function cycles(value, capped) { return figure(value, capped) + ' cycles'; }

  var tooltip = byId('tooltip');
  function showTip(event, text) {
    tooltip.textContent = text;
    tooltip.hidden = false;
    var x = event.clientX + 14, y = event.clientY + 14;
    var width = tooltip.offsetWidth, height = tooltip.offsetHeight;
    if (x + width > window.innerWidth) x = Math.max(0, event.clientX - width - 10);
    if (y + height > window.innerHeight) y = Math.max(0, event.clientY - height - 10);
    tooltip.style.left = x + 'px';
    tooltip.style.top = y + 'px';
  }
  function hideTip() { tooltip.hidden = true; }
  // One listener per drawing: each shape carries its text in a property, not in the DOM.
  function tipsOn(container) {
    container.addEventListener('mousemove', function (event) {
      var target = event.target;
      if (target && target.kivTip) showTip(event, target.kivTip); else hideTip();
    });
    container.addEventListener('mouseleave', hideTip);
  }

  // A table of `count` rows: sortable by every column, optionally filtered, shown a page at a
  // time so that tens of thousands of rows cost no more than five hundred.
  // columns: [{title, key(i) -> sortable value, cell(i) -> text or Node, numeric}]
  function Table(container, layout) {
    var self = this;
    this.layout = layout;
    this.order = [];
    this.sortColumn = -1;
    this.descending = false;
    this.page = 0;
    this.filter = '';
    var table = el('table', layout.attrs || {});
    var head = el('tr');
    layout.columns.forEach(function (column, index) {
      var th = el('th', column.numeric ? { 'class': 'num' } : {});
      var button = el('button', { type: 'button' }, column.title);
      button.addEventListener('click', function () { self.sortBy(index); });
      th.appendChild(button);
      head.appendChild(th);
    });
    this.headers = head.children;
    table.appendChild(el('thead')).appendChild(head);
    this.body = table.appendChild(el('tbody', layout.bodyAttrs || {}));
    this.pager = el('div', { 'class': 'pager' });
    this.prev = this.pager.appendChild(el('button', { type: 'button' }, '\u2190 previous'));
    this.status = this.pager.appendChild(el('span'));
    this.next = this.pager.appendChild(el('button', { type: 'button' }, 'next \u2192'));
    this.prev.addEventListener('click', function () { self.show(self.page - 1); });
    this.next.addEventListener('click', function () { self.show(self.page + 1); });
    container.textContent = '';
    container.appendChild(el('div', { 'class': 'scroll' })).appendChild(table);
    container.appendChild(this.pager);
    this.refilter();
  }
  Table.prototype.refilter = function () {
    var layout = this.layout, needle = this.filter.toLowerCase();
    this.order = [];
    for (var i = 0; i < layout.count; ++i) {
      if (!needle || layout.filterText(i).toLowerCase().indexOf(needle) !== -1) this.order.push(i);
    }
    if (this.sortColumn >= 0) this.sortRows(); else this.show(0);
  };
  Table.prototype.setFilter = function (text) { this.filter = text; this.refilter(); };
  Table.prototype.sortBy = function (index) {
    this.descending = this.sortColumn === index ? !this.descending : false;
    this.sortColumn = index;
    this.sortRows();
  };
  Table.prototype.sortRows = function () {
    var key = this.layout.columns[this.sortColumn].key, sign = this.descending ? -1 : 1;
    var keys = new Map();
    this.order.forEach(function (i) { keys.set(i, key(i)); });
    this.order.sort(function (a, b) {
      var x = keys.get(a), y = keys.get(b);
      if (x === y) return a - b;
      if (x === null) return -sign;
      if (y === null) return sign;
      return (x < y ? -1 : x > y ? 1 : a - b) * sign;
    });
    for (var c = 0; c < this.headers.length; ++c) {
      if (c === this.sortColumn) {
        this.headers[c].setAttribute('aria-sort', this.descending ? 'descending' : 'ascending');
      } else {
        this.headers[c].removeAttribute('aria-sort');
      }
    }
    this.show(0);
  };
  Table.prototype.show = function (page) {
    var pages = Math.max(1, Math.ceil(this.order.length / PAGE_ROWS));
    this.page = Math.min(Math.max(0, page), pages - 1);
    var first = this.page * PAGE_ROWS, last = Math.min(this.order.length, first + PAGE_ROWS);
    var fragment = document.createDocumentFragment(), layout = this.layout;
    for (var r = first; r < last; ++r) {
      var i = this.order[r];
      var tr = el('tr', layout.rowAttrs ? layout.rowAttrs(i) : {});
      layout.columns.forEach(function (column) {
        var td = el('td', column.numeric ? { 'class': 'num' } : column.cls ? { 'class': column.cls } : {});
        var content = column.cell(i);
        if (content instanceof Node) td.appendChild(content); else td.textContent = content;
        tr.appendChild(td);
      });
      fragment.appendChild(tr);
    }
    this.body.textContent = '';
    this.body.appendChild(fragment);
    this.status.textContent = this.order.length === 0 ? 'no rows'
      : 'rows ' + num(first + 1) + '\u2013' + num(last) + ' of ' + num(this.order.length);
    this.prev.disabled = this.page === 0;
    this.next.disabled = this.page >= pages - 1;
    this.pager.hidden = pages === 1;
  };

  function factsTable(rows) {
    var table = el('table', { 'class': 'facts' });
    rows.forEach(function (row) {
      var tr = table.appendChild(el('tr'));
      tr.appendChild(el('td', {}, row[0]));
      tr.appendChild(el('td', {}, row[1]));
    });
    return table;
  }

  // ---- findings -----------------------------------------------------------------------------

  function drawFindings(data) {
    if (!data.findings.length) return;
    var table = el('table', { 'class': 'facts' });
    data.findings.forEach(function (f) {
      var tr = table.appendChild(el('tr'));
      tr.appendChild(el('td', { 'class': f[0] === 'error' ? 'error' : '' }, f[0] + '[' + f[1] + ']'));
      tr.appendChild(el('td', {}, f[2]));
      tr.appendChild(el('td', {}, f[3]));
    });
    byId('findings-body').appendChild(table);
    byId('findings').hidden = false;
  }

  // ---- summary ------------------------------------------------------------------------------

  function drawSummary(data) {
    var body = byId('summary-body');
    if (data.summaryError !== undefined) {
      body.appendChild(el('p', { 'class': 'error' }, 'The figures cannot be summed: ' + data.summaryError));
      return;
    }
    var s = data.summary;
    body.appendChild(factsTable([
      ['Compiler version', s.compiler_version],
      ['Tiles', num(s.tiles)],
      ['Segments', num(s.segments)],
      ['Initialised segment bytes', bytes(s.initialised_bytes)],
      ['Reserved segment bytes', bytes(s.reserved_bytes)],
      ['Inputs', num(s.inputs) + ', ' + bytes(s.input_bytes)],
      ['Outputs', num(s.outputs) + ', ' + bytes(s.output_bytes)],
      ['Weights', num(s.weights) + ', ' + bytes(s.weight_bytes)],
      ['Host pages', num(s.host_pages)],
      ['Host calls', num(s.host_calls)],
      ['Entry points', num(s.entry_points)],
      ['Configuration writes', num(s.device_config_writes)],
      ['Profile plans', num(s.profile_plans)],
      ['Profile steps', num(s.profile_steps)],
      ['Debug symbols', num(s.debug_symbols)],
      ['Debug regions', num(s.debug_regions)]
    ]));
  }

  // ---- heatmap ------------------------------------------------------------------------------

  // A sequential scale from dark blue to yellow, readable for the colour-blind.
  var RAMP = [[68, 1, 84], [59, 82, 139], [33, 145, 140], [94, 201, 98], [253, 231, 37]];
  function rampColour(share) {
    var t = Math.min(1, Math.max(0, share)) * (RAMP.length - 1);
    var i = Math.min(RAMP.length - 2, Math.floor(t)), f = t - i;
    var c = RAMP[i].map(function (v, k) { return Math.round(v + (RAMP[i + 1][k] - v) * f); });
    return 'rgb(' + c.join(',') + ')';
  }
  var EMPTY_COLOUR = '#e3e7eb';

  // A legend entry: the ramp between two labelled ends.
  function ramp(low, high) {
    var box = el('span', { 'class': 'legend-ramp' });
    var stops = [];
    for (var s = 0; s <= 10; ++s) stops.push(rampColour(s / 10) + ' ' + s * 10 + '%');
    box.appendChild(el('span', { 'class': 'ramp-low' }, low));
    box.appendChild(el('span', { 'class': 'ramp', style: 'background: linear-gradient(to right, ' + stops.join(', ') + ')' }));
    box.appendChild(el('span', { 'class': 'ramp-high' }, high));
    return box;
  }

  // Cells of a tile grid: placed by tile number, or in ascending tile order when numbers are
  // spread far wider than the tiles themselves (a hostile or unusual package would otherwise
  // make a mostly empty grid).
  function gridPlaces(numbers) {
    var count = numbers.length, highest = 0;
    for (var i = 0; i < count; ++i) highest = Math.max(highest, numbers[i]);
    var byNumber = highest < Math.max(4 * count, 4096);
    var places = numbers.slice();
    if (!byNumber) {
      var rank = numbers.map(function (t, k) { return k; });
      rank.sort(function (a, b) { return numbers[a] - numbers[b]; });
      rank.forEach(function (k, p) { places[k] = p; });
    }
    var span = byNumber ? highest + 1 : count;
    var columns = Math.min(64, Math.max(1, span));
    return { byNumber: byNumber, places: places, columns: columns, rows: Math.ceil(span / columns) };
  }

  function drawHeatmap(data, selectTile) {
    var tiles = data.tiles, count = tiles.tile.length;
    var windowSize = data.window[1] - data.window[0];
    var legend = byId('heatmap-legend');
    // The scale runs from the least to the greatest use among the tiles that reserve anything,
    // so that tiles using a few percent each still differ.
    var least = Infinity, most = 0;
    for (var u = 0; u < count; ++u) {
      var used = Number(tiles.reserved[u]);
      if (used > 0) { least = Math.min(least, used); most = Math.max(most, used); }
    }
    if (most === 0) least = 0;
    function shareText(value) { return (100 * value / windowSize).toFixed(1) + '%'; }
    // When every tile reserves the same, a least-to-greatest scale has no width and would paint
    // them all in its top colour, which reads as "full": the scale is then the whole window.
    var even = most > 0 && least === most;
    function scaled(value) { return even ? value / windowSize : (value - least) / (most - least); }
    if (even) {
      legend.appendChild(ramp('0%', '100% of the window reserved'));
      legend.appendChild(el('span', { 'class': 'legend-note' },
        'every tile that reserves memory reserves the same, ' + shareText(most)));
    } else {
      legend.appendChild(ramp(shareText(least),
        shareText(most) + ' of the window reserved (least to greatest in this package)'));
    }
    var empty = el('span');
    empty.appendChild(el('span', { 'class': 'swatch', style: 'background:' + EMPTY_COLOUR }));
    empty.appendChild(document.createTextNode('nothing reserved'));
    legend.appendChild(empty);

    var grid = gridPlaces(tiles.tile), byNumber = grid.byNumber, columns = grid.columns, rows = grid.rows;
    if (!byNumber) {
      byId('heatmap').querySelector('.note').appendChild(document.createTextNode(
        ' Tile numbers are spread too widely to place by number; cells are in ascending tile order.'));
    }
    var cell = columns <= 16 ? 24 : 14, gap = 2, left = 46;
    var svg = svgEl('svg', {
      width: left + columns * (cell + gap), height: rows * (cell + gap),
      role: 'img', 'aria-label': 'tile memory heatmap'
    });
    for (var r = 0; r < rows; ++r) {
      svg.appendChild(svgEl('text', { x: left - 6, y: r * (cell + gap) + cell - 3, 'text-anchor': 'end' },
        byNumber ? r * columns : ''));
    }
    var rects = new Map();
    for (var k = 0; k < count; ++k) {
      var place = grid.places[k];
      var reserved = Number(tiles.reserved[k]);
      var rect = svgEl('rect', {
        'data-tile': tiles.tile[k],
        x: left + (place % columns) * (cell + gap), y: Math.floor(place / columns) * (cell + gap),
        width: cell, height: cell, rx: 2,
        fill: reserved === 0 ? EMPTY_COLOUR : rampColour(scaled(reserved))
      });
      rect.kivTip = 'tile ' + tiles.tile[k] +
        '\nreserved ' + bytes(tiles.reserved[k]) + ' (' + (100 * reserved / windowSize).toFixed(1) + '% of the window)' +
        '\ninitialised ' + bytes(tiles.initialised[k]) +
        '\nbinding slices ' + bytes(tiles.bindingBytes[k]);
      rect.kivTile = tiles.tile[k];
      rects.set(tiles.tile[k], rect);
      svg.appendChild(rect);
    }
    svg.addEventListener('click', function (event) {
      if (event.target.kivTile !== undefined) selectTile(event.target.kivTile, true);
    });
    tipsOn(svg);
    byId('heatmap-body').appendChild(svg);
    return rects;
  }

  // ---- memory map ---------------------------------------------------------------------------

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
      if (region[0] !== tile && region[0] !== ANY_TILE) return;
      items.push({
        lane: 4, kind: 'debug region', name: region[3], start: region[1], end: region[1] + region[2],
        note: region[0] === ANY_TILE ? 'on every tile' : ''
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
    // Debug symbols (on every tile) as ticks with their names, in a lane of their own; past
    // MAX_SYMBOL_LABELS in view only the ticks are drawn, their names on hover.
    var symbols = data.symbols.filter(function (symbol) { return symbol[1] >= from && symbol[1] < to; });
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
        tick.kivTip = 'debug symbol ' + symbol[0] + '\n' + hex(symbol[1]);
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

  // ---- bindings -----------------------------------------------------------------------------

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

  // ---- host exchange ------------------------------------------------------------------------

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

  // ---- profile plans ------------------------------------------------------------------------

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

  // ---- profile run --------------------------------------------------------------------------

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

  // A legend entry: a swatch and what it stands for.
  function swatch(colour, text, cls) {
    var entry = el('span');
    entry.appendChild(el('span', { 'class': 'swatch' + (cls ? ' ' + cls : ''), style: 'background:' + colour }));
    entry.appendChild(document.createTextNode(text));
    return entry;
  }

  function drawRun(data) {
    var run = data.run;
    if (!run) return;
    var section = byId('profile-run');
    section.hidden = false;
    byId('profile-run-link').hidden = false;
    var body = byId('profile-run-body');
    var finished = run.finished.filter(function (f) { return f; }).length;
    function time(value, capped) { return (capped ? 'at least ' : '') + duration(Number(value) / run.clockHz); }
    function cyclesAndTime(value, capped) { return cycles(value, capped) + ' (' + time(value, capped) + ')'; }
    body.appendChild(factsTable([
      ['Clock', clockText(run.clockHz / 1e6) + ' MHz'],
      ['Run', 'cycles ' + num(run.firstCycle) + ' to ' + num(run.lastCycle) + ': ' + run.span],
      ['Tiles finished', num(finished) + ' of ' + num(run.tile.length)]
    ]));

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
    var grid = gridPlaces(run.tile);
    var cell = grid.columns <= 16 ? 24 : 14, gap = 2, left = 46;
    var svg = svgEl('svg', {
      width: left + grid.columns * (cell + gap), height: grid.rows * (cell + gap), role: 'img', 'aria-label': 'busy cycles per tile'
    });
    for (var r = 0; r < grid.rows; ++r) {
      svg.appendChild(svgEl('text', { x: left - 6, y: r * (cell + gap) + cell - 3, 'text-anchor': 'end' },
        grid.byNumber ? r * grid.columns : ''));
    }
    run.tile.forEach(function (tile, k) {
      var busy = Number(run.busy[k]), place = grid.places[k];
      var attrs = {
        'data-run-tile': tile, x: left + (place % grid.columns) * (cell + gap), y: Math.floor(place / grid.columns) * (cell + gap),
        width: cell, height: cell, rx: 2
      };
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

  // ---- compared with baseline ---------------------------------------------------------------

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
    byId('comparison').hidden = false;
    byId('comparison-link').hidden = false;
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
    var oneSide = tileLegend.appendChild(el('span'));
    oneSide.appendChild(el('span', { 'class': 'swatch', style: 'background:' + EMPTY_COLOUR }));
    oneSide.appendChild(document.createTextNode('on one side only, or no baseline cycles'));
    var grid = gridPlaces(tiles.tile);
    var cell = grid.columns <= 16 ? 24 : 14, gap = 2, left = 46;
    var svg = svgEl('svg', {
      width: left + grid.columns * (cell + gap), height: grid.rows * (cell + gap), role: 'img', 'aria-label': 'change of busy cycles per tile'
    });
    for (var r = 0; r < grid.rows; ++r) {
      svg.appendChild(svgEl('text', { x: left - 6, y: r * (cell + gap) + cell - 3, 'text-anchor': 'end' },
        grid.byNumber ? r * grid.columns : ''));
    }
    tiles.tile.forEach(function (tile, k) {
      var ratio = tiles.ratio[k], place = grid.places[k];
      var attrs = {
        'data-compare-tile': tile, x: left + (place % grid.columns) * (cell + gap), y: Math.floor(place / grid.columns) * (cell + gap),
        width: cell, height: cell, rx: 2,
        fill: ratio === null ? EMPTY_COLOUR : divergingColour(widest > 0 ? (ratio - 1) / widest : 0)
      };
      if (tiles.baseline[k] === null || tiles.candidate[k] === null) attrs['class'] = 'one-side';
      var rect = svgEl('rect', attrs);
      rect.kivTip = 'tile ' + tile + '\nbaseline ' + median(tiles.baseline[k]) + '\ncandidate ' + median(tiles.candidate[k]) +
        '\nchange ' + tiles.change[k] + (tiles.beyond[k] ? ' *' : '');
      svg.appendChild(rect);
    });
    tipsOn(svg);
    body.appendChild(el('div', { 'class': 'scroll' })).appendChild(svg);
  }

  // ---- triage -------------------------------------------------------------------------------

  // Indexed by how a tile ended (TileEnding in report_triage.hpp).
  var ENDINGS = [
    ['finished', '#5ec962'], ['faulted', '#d62728'], ['running', '#ff9f1c'],
    ['not started', '#3b528b'], ['other state', '#9467bd'], ['no diagnostics', EMPTY_COLOUR]
  ];

  function drawTriage(data) {
    var triage = data.triage;
    if (!triage) return;
    byId('triage').hidden = false;
    byId('triage-link').hidden = false;
    var legend = byId('triage-legend');
    var counts = ENDINGS.map(function () { return 0; });
    triage.ending.forEach(function (e) { counts[e] += 1; });
    ENDINGS.forEach(function (ending, e) {
      if (counts[e] === 0) return;
      var item = legend.appendChild(el('span'));
      item.appendChild(el('span', { 'class': 'swatch', style: 'background:' + ending[1] }));
      item.appendChild(document.createTextNode(ending[0] + ' (' + num(counts[e]) + ')'));
    });

    var grid = gridPlaces(triage.tile), columns = grid.columns, rows = grid.rows;
    var cell = columns <= 16 ? 24 : 14, gap = 2, left = 46;
    var svg = svgEl('svg', {
      width: left + columns * (cell + gap), height: rows * (cell + gap),
      role: 'img', 'aria-label': 'how each tile ended'
    });
    for (var r = 0; r < rows; ++r) {
      svg.appendChild(svgEl('text', { x: left - 6, y: r * (cell + gap) + cell - 3, 'text-anchor': 'end' },
        grid.byNumber ? r * columns : ''));
    }
    for (var k = 0; k < triage.tile.length; ++k) {
      var place = grid.places[k];
      var rect = svgEl('rect', {
        'data-triage-tile': triage.tile[k],
        x: left + (place % columns) * (cell + gap), y: Math.floor(place / columns) * (cell + gap),
        width: cell, height: cell, rx: 2, fill: ENDINGS[triage.ending[k]][1]
      });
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

  // ---- start --------------------------------------------------------------------------------

  // Milliseconds each part of the drawing took, kept on <html data-timings> for timing scripts.
  var timings = [];
  // A section that cannot be drawn (a package that does not validate may hold anything) is
  // recorded and leaves the others be.
  function timed(name, work) {
    var start = performance.now();
    var result;
    try {
      result = work();
    } catch (error) {
      recordError(name + ': ' + String(error && error.stack || error));
    }
    timings.push(name + ' ' + Math.round(performance.now() - start));
    return result;
  }

  function main() {
    var data = timed('parse', function () { return JSON.parse(byId('kiv-data').textContent); });
    byId('package-name').textContent = data.package;
    document.title = 'kivpkg report: ' + data.package;
    timed('findings', function () { drawFindings(data); });
    timed('summary', function () { drawSummary(data); });
    var selectTile = null;
    var rects = timed('heatmap', function () {
      return drawHeatmap(data, function (tile, scroll) { selectTile(tile, scroll); });
    });
    selectTile = setUpMap(data, rects);
    timed('bindings', function () { drawBindings(data); });
    timed('host', function () { drawHost(data); });
    timed('profile', function () { drawProfile(data); });
    timed('run', function () { drawRun(data); });
    timed('comparison', function () { drawComparison(data); });
    timed('triage', function () { drawTriage(data); });
    // #tile=N opens the map of tile N (#tile=N&zoom zoomed in); otherwise the first tile's.
    var wanted = /^#tile=(\d+)(&zoom)?$/.exec(location.hash);
    if (wanted && wanted[2]) byId('map-zoom').checked = true;
    timed('map', function () {
      if (wanted) selectTile(Number(wanted[1]), false);
      else if (data.tiles.tile.length) selectTile(data.tiles.tile[0], false);
    });
  }

  try {
    main();
    root.setAttribute('data-ready', 'true');
    // Milliseconds from the start of navigation until the page was drawn, for timing scripts.
    root.setAttribute('data-drawn-ms', String(Math.round(performance.now())));
    root.setAttribute('data-timings', timings.join(', '));
  } catch (error) {
    recordError(String(error && error.stack || error));
  }
})();
