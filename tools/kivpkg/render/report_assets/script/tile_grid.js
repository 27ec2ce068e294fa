// The tile pictures (heatmap, profile run, comparison, triage): their sequential colour scale,
// legend entries and the grid their cells sit in.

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

// A legend entry: a swatch and what it stands for.
function swatch(colour, text, cls) {
  var entry = el('span');
  entry.appendChild(el('span', { 'class': 'swatch' + (cls ? ' ' + cls : ''), style: 'background:' + colour }));
  entry.appendChild(document.createTextNode(text));
  return entry;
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

// A tile grid's picture: the SVG, each row's first tile number on its left (none when cells are
// in tile order), and cell(k), where the cell of numbers[k] sits, for the caller's rect.
function tileGrid(numbers, label) {
  var grid = gridPlaces(numbers), columns = grid.columns;
  var size = columns <= 16 ? 24 : 14, gap = 2, left = 46;
  var svg = svgEl('svg', {
    width: left + columns * (size + gap), height: grid.rows * (size + gap), role: 'img', 'aria-label': label
  });
  for (var r = 0; r < grid.rows; ++r) {
    svg.appendChild(svgEl('text', { x: left - 6, y: r * (size + gap) + size - 3, 'text-anchor': 'end' },
      grid.byNumber ? r * columns : ''));
  }
  function cell(k) {
    var place = grid.places[k];
    return {
      x: left + (place % columns) * (size + gap), y: Math.floor(place / columns) * (size + gap),
      width: size, height: size, rx: 2
    };
  }
  return { svg: svg, byNumber: grid.byNumber, cell: cell };
}
