// The host exchange: page table, attach order and host calls with their slices.

#include "capnp_boundary.hpp"
#include "kiv_package/decoders.hpp"
#include "text.hpp"

namespace kiv_package {

namespace {

// Used for the attach order and for both lists of batch ends. It has no guard of its own, so an
// exception from the list is left to the one in read_host_exchange.
std::expected<std::vector<std::uint32_t>, PackageError> copy_u32s(
    capnp::List<std::uint32_t>::Reader list, ElementBudget& budget) {
  // Each element is charged as 4 bytes, so 5 values cost 20, and the 64-bit operand keeps the
  // product from being formed in 32 bits. The charge precedes the reserve because the length comes
  // from the message.
  if (auto charged = budget.charge_bytes(4 * std::uint64_t{list.size()}); !charged) {
    return std::unexpected(std::move(charged.error()));
  }
  std::vector<std::uint32_t> values;
  values.reserve(list.size());
  for (std::uint32_t value : list) values.push_back(value);
  return values;
}

// Fields in wire order: name, command, phases, invocations, inputs, outputs, input batch ends,
// output batch ends. That order decides which error a call with several faults reports.
std::expected<HostCall, PackageError> read_host_call(wire::HostCall::Reader wire_call,
                                                     ElementBudget& budget) {
  HostCall call;
  auto name = detail::copy_text(wire_call.getName(), budget);
  if (!name) return std::unexpected(std::move(name.error()));
  call.name = std::move(*name);
  call.command = wire_call.getCommand();
  call.phases = wire_call.getPhases();
  // The generated getter undoes the XOR with the schema default of 1.
  call.invocations = wire_call.getInvocations();

  // read_host_slices runs under its own guard, so a reader exception inside it arrives here as an
  // error value. One thrown by getInputs() itself happens before that guard is entered and goes to
  // the guard in read_host_exchange.
  auto inputs = read_host_slices(wire_call.getInputs(), budget);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  call.inputs = std::move(*inputs);
  auto outputs = read_host_slices(wire_call.getOutputs(), budget);
  if (!outputs) return std::unexpected(std::move(outputs.error()));
  call.outputs = std::move(*outputs);

  // The ends are copied as they stand. Neither their order nor their relation to the number of
  // slices read above is checked here.
  auto input_ends = copy_u32s(wire_call.getInputBatchEnds(), budget);
  if (!input_ends) return std::unexpected(std::move(input_ends.error()));
  call.input_batch_ends = std::move(*input_ends);
  auto output_ends = copy_u32s(wire_call.getOutputBatchEnds(), budget);
  if (!output_ends) return std::unexpected(std::move(output_ends.error()));
  call.output_batch_ends = std::move(*output_ends);
  return call;
}

}  // namespace

std::expected<std::vector<HostSlice>, PackageError> read_host_slices(
    capnp::List<wire::HostSlice>::Reader input, ElementBudget& budget) {
  // This function is called from read_host_call and can also be called directly, so it keeps a
  // guard of its own even though that nests inside another during an exchange read.
  return detail::capnp_guard([&]() -> std::expected<std::vector<HostSlice>, PackageError> {
    if (auto charged = budget.charge(input); !charged) return std::unexpected(charged.error());
    std::vector<HostSlice> slices;
    slices.reserve(input.size());
    for (wire::HostSlice::Reader slice : input) {
      slices.push_back({.page = slice.getPage(),
                        .page_offset = slice.getPageOffset(),
                        .file_offset = slice.getFileOffset(),
                        .size = slice.getSize()});
    }
    return slices;
  });
}

std::expected<HostExchange, PackageError> read_host_exchange(wire::HostExchange::Reader input,
                                                             ElementBudget& budget) {
  // This guard also covers copy_u32s and read_host_call, which rely on it for their getters.
  return detail::capnp_guard([&]() -> std::expected<HostExchange, PackageError> {
    HostExchange exchange;
    exchange.startup_mark = input.getStartupMark();
    exchange.command_page = input.getCommandPage();
    exchange.command_offset = input.getCommandOffset();

    auto pages = input.getPages();
    // Pages, attach order and calls all charge the same budget in this order, so when it runs out
    // the order decides which list reports the error. Reordering the blocks would change that.
    if (auto charged = budget.charge(pages); !charged) return std::unexpected(charged.error());
    exchange.pages.reserve(pages.size());
    for (wire::HostPage::Reader page : pages) {
      exchange.pages.push_back({.index = page.getIndex(), .size = page.getSize()});
    }

    // The values are not matched against the page indices read above, so an entry that names no
    // page still decodes.
    auto attach_order = copy_u32s(input.getAttachOrder(), budget);
    if (!attach_order) return std::unexpected(std::move(attach_order.error()));
    exchange.attach_order = std::move(*attach_order);

    auto calls = input.getCalls();
    // This charge is for the list of calls. The names, slices and batch ends within each call are
    // charged separately as read_host_call reaches them.
    if (auto charged = budget.charge(calls); !charged) return std::unexpected(charged.error());
    exchange.calls.reserve(calls.size());
    for (wire::HostCall::Reader wire_call : calls) {
      auto call = read_host_call(wire_call, budget);
      // One bad call fails the whole exchange; the pages, attach order and earlier calls are
      // dropped with it.
      if (!call) return std::unexpected(std::move(call.error()));
      exchange.calls.push_back(std::move(*call));
    }
    return exchange;
  });
}

}  // namespace kiv_package
