// Start: draws every section from the data, each on its own.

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
  timed('size', function () { drawSize(data); });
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
