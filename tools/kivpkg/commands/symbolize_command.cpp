// kivpkg symbolize [--json] --tile N PACKAGE [ADDRESS...]: the symbol and regions of each
// address, from the arguments or, with none, one per line from standard input.

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/writer.h>

#include <kiv_package/error.hpp>
#include <kiv_package/symbolizer.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/render/json_text.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/support/output_buffer.hpp"

namespace kivpkg {
namespace {

// An address is a dozen characters; a longer line is kept only this far, so a line without end
// on standard input costs no memory.
constexpr std::size_t kLineKept = 64;

// Reads one line into `line`, keeping at most kLineKept characters; false at the end of input.
bool read_line(std::istream& in, std::string& line, bool& cut) {
  line.clear();
  cut = false;
  bool any = false;
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
    any = true;
    if (c == '\n') return true;
    if (line.size() < kLineKept) {
      line.push_back(static_cast<char>(c));
    } else {
      cut = true;
    }
  }
  return any;
}

// What people paste: spaces and tabs around the address and a CR from a Windows line go.
std::string_view trim(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A name as dump shows it, control characters escaped, so that no name can forge a line; the
// quotes dump puts around it are left out.
std::string shown_name(std::string_view name) {
  const std::string quoted = kiv_package::quote_debug(name);
  return quoted.substr(1, quoted.size() - 2);
}

// `0x4c010 main+0x10 [code,kernels]`
void write_text(OutputBuffer& out, std::uint32_t address, const kiv_package::Location& where) {
  out.append(fmt::format("{:#x} ", address));
  if (where.symbol) {
    out.append(fmt::format("{}+{:#x}", shown_name(where.symbol->symbol->name), where.symbol->offset));
  } else {
    out.append("??");
  }
  for (std::size_t i = 0; i < where.regions.size(); ++i) {
    out.append(i == 0 ? " [" : ",");
    out.append(shown_name(where.regions[i].region->name));
  }
  if (!where.regions.empty()) out.Put(']');
  out.Put('\n');
}

// {"address":311312,"symbol":"main","offset":16,"size":64,"regions":["code","kernels"]}
void write_json(OutputBuffer& out, std::uint32_t address, const kiv_package::Location& where) {
  std::string scratch;
  rapidjson::Writer<OutputBuffer> json(out);
  auto string = [&](std::string_view text) {
    const std::string_view safe = json_safe_text(text, scratch);
    json.String(safe.data(), static_cast<rapidjson::SizeType>(safe.size()));
  };
  json.StartObject();
  json.Key("address");
  json.Uint(address);
  json.Key("symbol");
  if (where.symbol) {
    string(where.symbol->symbol->name);
  } else {
    json.Null();
  }
  json.Key("offset");
  if (where.symbol) {
    json.Uint(where.symbol->offset);
  } else {
    json.Null();
  }
  json.Key("size");
  if (where.symbol) {
    json.Uint(where.symbol->size);
  } else {
    json.Null();
  }
  json.Key("regions");
  json.StartArray();
  for (const auto& hit : where.regions) string(hit.region->name);
  json.EndArray();
  json.EndObject();
  out.Put('\n');
}

// {"input":"0x4c01g","error":"invalid address"}, in place of the answer, so that lines out
// match lines in.
void write_json_refusal(OutputBuffer& out, std::string_view text) {
  std::string scratch;
  rapidjson::Writer<OutputBuffer> json(out);
  const std::string_view safe = json_safe_text(text, scratch);
  json.StartObject();
  json.Key("input");
  json.String(safe.data(), static_cast<rapidjson::SizeType>(safe.size()));
  json.Key("error");
  json.String("invalid address");
  json.EndObject();
  out.Put('\n');
}

}  // namespace

Action add_symbolize_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "symbolize", "Name the symbol and debug regions of tile addresses (from standard input "
                   "when none are given)");
  struct Options {
    bool json = false;
    std::uint32_t tile = 0;
    std::string path;
    std::vector<std::string> addresses;
  };
  auto options = std::make_shared<Options>();
  command->add_flag("--json", options->json, "One JSON object per address");
  add_number_option(*command, "--tile", options->tile, "Physical tile the addresses belong to")
      ->required();
  command->add_option("PACKAGE", options->path, "Package file, - for standard input (then the addresses are arguments)")->required();
  command->add_option("ADDRESS", options->addresses, "Addresses, decimal or 0x-hex");

  return [options]() -> int {
    if (options->path == "-" && options->addresses.empty()) {
      throw UsageError("the package comes from standard input, so the addresses must be arguments");
    }
    const auto package = read_package(options->path);
    if (!package) return kFailure;
    const bool has_tile = std::any_of(package->tiles.begin(), package->tiles.end(),
                                      [&](const auto& t) { return t.physical_tile == options->tile; });
    if (!has_tile) {
      report_failure(options->path, fmt::format("no tile {}", options->tile));
      return kFailure;
    }
    const kiv_package::Symbolizer symbolizer(*package);

    Output output;
    OutputBuffer out(output.stream());
    bool all_parsed = true;
    auto answer = [&](std::uint32_t address) {
      const auto where = symbolizer.locate(options->tile, address);
      options->json ? write_json(out, address, where) : write_text(out, address, where);
    };
    auto refuse = [&](std::string_view subject, std::string_view text, bool cut) {
      all_parsed = false;
      if (options->json) {
        write_json_refusal(out, cut ? std::string(text) + "..." : std::string(text));
        return;
      }
      // The line still gets its answer, so that lines out match lines in; the name is escaped
      // as a symbol's is, so that no input can forge a line.
      out.append(fmt::format("{}{} ?? (not an address)\n", shown_name(trim(text)), cut ? "..." : ""));
      out.Flush();  // keeps answers and complaints in input order on a shared terminal
      report_failure(subject, fmt::format("invalid address {}{}", kiv_package::quote_debug(text),
                                          cut ? "..." : ""));
    };

    if (!options->addresses.empty()) {
      for (const std::string& text : options->addresses) {
        if (const auto address = parse_number_as<std::uint32_t>(trim(text))) {
          answer(*address);
        } else {
          refuse("argument", text, false);
        }
      }
    } else {
      std::string line;
      bool cut = false;
      for (std::uint64_t number = 1; !out.failed() && read_line(std::cin, line, cut); ++number) {
        const std::string_view text = trim(line);
        if (text.empty() && !cut) continue;
        const auto address = cut ? std::nullopt : parse_number_as<std::uint32_t>(text);
        if (address) {
          answer(*address);
        } else {
          refuse(fmt::format("line {}", number), line, cut);
        }
        // Answers go out whenever the input waiting is used up, so the command can serve another
        // program line by line without a write per line on a large input.
        if (std::cin.rdbuf()->in_avail() <= 0) out.Flush();
      }
    }
    out.Flush();
    const int status = output.finish();
    return all_parsed ? status : kFailure;
  };
}

}  // namespace kivpkg
