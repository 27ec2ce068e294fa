// Tile memory: the heatmap of what each tile image reserves.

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
  legend.appendChild(swatch(EMPTY_COLOUR, 'nothing reserved'));

  var grid = tileGrid(tiles.tile, 'tile memory heatmap'), svg = grid.svg;
  if (!grid.byNumber) {
    byId('heatmap').querySelector('.note').appendChild(document.createTextNode(
      ' Tile numbers are spread too widely to place by number; cells are in ascending tile order.'));
  }
  var rects = new Map();
  for (var k = 0; k < count; ++k) {
    var reserved = Number(tiles.reserved[k]);
    var rect = svgEl('rect', Object.assign({ 'data-tile': tiles.tile[k] }, grid.cell(k), {
      fill: reserved === 0 ? EMPTY_COLOUR : rampColour(scaled(reserved))
    }));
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
