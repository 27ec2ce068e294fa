// Tables: the sortable, paged one and the two-column facts one.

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
