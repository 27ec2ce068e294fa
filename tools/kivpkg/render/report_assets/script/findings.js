// Findings: what lint finds in a package that does not validate.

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
