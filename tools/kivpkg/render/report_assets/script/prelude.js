// The report page's script: one file per section of the page, joined in one closure when the
// page is built (the files and their order: KIVPKG_REPORT_SCRIPTS in tools/kivpkg/CMakeLists.txt).
// It draws the report from the JSON data in the page. Package texts are only ever set as
// textContent or SVG text, never parsed as markup. Errors are recorded on <html data-errors> so
// that a test (or a user) can see that the page ran cleanly; <html data-ready> marks a finished
// run.
//
// This file comes first and holds what every section uses: error recording (before anything can
// fail), the constants of the data, formatting, the tooltip.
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
// Shows a section drawn only when its data is there, and its link in the header.
function reveal(id) {
  byId(id).hidden = false;
  byId(id + '-link').hidden = false;
}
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
