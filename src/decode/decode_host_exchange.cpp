// The host exchange: page table, attach order and host calls with their slices.

#include "decode/decode_list.hpp"
#include "decode/text.hpp"

namespace kiv_package {

namespace {

// A lambda rather than a function, so that the list walk inlines it.
constexpr auto fill_host_slice = [](wire::HostSlice::Reader slice, HostSlice& record) {
  record = {.page = slice.getPage(),
            .page_offset = slice.getPageOffset(),
            .file_offset = slice.getFileOffset(),
            .size = slice.getSize()};
};

// Fields in wire order: name, command, phases, invocations, inputs, outputs, input batch ends,
// output batch ends. That order decides which error a call with several faults reports.
detail::Filled fill_host_call(wire::HostCall::Reader call, HostCall& record,
                              ElementBudget& budget) {
  if (auto name = detail::assign_text(record.name, call.getName(), budget); !name) return name;
  record.command = call.getCommand();
  record.phases = call.getPhases();
  // The generated getter undoes the XOR with the schema default of 1.
  record.invocations = call.getInvocations();
  if (auto inputs = detail::read_list(call.getInputs(), budget, record.inputs, fill_host_slice);
      !inputs) {
    return inputs;
  }
  if (auto outputs = detail::read_list(call.getOutputs(), budget, record.outputs, fill_host_slice);
      !outputs) {
    return outputs;
  }
  if (auto ends = detail::copy_numbers(call.getInputBatchEnds(), budget, record.input_batch_ends);
      !ends) {
    return ends;
  }
  return detail::copy_numbers(call.getOutputBatchEnds(), budget, record.output_batch_ends);
}

}  // namespace

std::expected<std::vector<HostSlice>, PackageError> read_host_slices(
    capnp::List<wire::HostSlice>::Reader input, ElementBudget& budget) {
  return detail::decode_list<HostSlice>(input, budget, fill_host_slice);
}

std::expected<HostExchange, PackageError> read_host_exchange(wire::HostExchange::Reader input,
                                                             ElementBudget& budget) {
  return detail::capnp_guard([&]() -> std::expected<HostExchange, PackageError> {
    HostExchange exchange;
    exchange.startup_mark = input.getStartupMark();
    exchange.command_page = input.getCommandPage();
    exchange.command_offset = input.getCommandOffset();
    auto pages = detail::read_list(input.getPages(), budget, exchange.pages,
                                   [](wire::HostPage::Reader page, HostPage& record) {
                                     record = {.index = page.getIndex(), .size = page.getSize()};
                                   });
    if (!pages) return std::unexpected(std::move(pages.error()));
    auto order = detail::copy_numbers(input.getAttachOrder(), budget, exchange.attach_order);
    if (!order) return std::unexpected(std::move(order.error()));
    auto calls = detail::read_list(input.getCalls(), budget, exchange.calls,
                                   [&](auto call, HostCall& record) {
                                     return fill_host_call(call, record, budget);
                                   });
    if (!calls) return std::unexpected(std::move(calls.error()));
    return exchange;
  });
}

}  // namespace kiv_package
