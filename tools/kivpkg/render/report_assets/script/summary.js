// Summary: the package's figures.

function drawSummary(data) {
  var body = byId('summary-body');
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
