/*
 * Turns NAME=FILE arguments into tensors whose bytes are ready to use. Each argument is split at
 * its first '=', NAME is looked up in the package, and FILE is either read as a stream into a
 * buffer or mapped. The result owns the buffer or mapping beside the tensor that views it, so the
 * entries must live as long as their tensors are used. The first failure is reported and ends the
 * whole run.
 */
#include "kivpkg/support/host_tensors.hpp"

#include <sys/stat.h>

#include <set>
#include <utility>

#include <fmt/format.h>

#include <kiv_package/binding_size.hpp>

#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/npy.hpp"
#include "kivpkg/support/tensor_stream.hpp"

namespace kivpkg {

CLI::Validator tensor_argument_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // An empty result means accepted. "=f" fails for its name and "x=" for its file, while
        // "a=b=c" passes.
        const auto equals = text.find('=');
        if (equals == 0 || equals == std::string::npos || equals + 1 == text.size()) {
          return "not NAME=FILE: " + text;
        }
        return {};
      },
      "NAME=FILE");
}

namespace {

// NAME and FILE of NAME=FILE, split at the first '=': a tensor name rarely holds one, a path
// more often.
std::pair<std::string, std::string> split_tensor_argument(const std::string& argument) {
  // Needs an '=' in `argument`, which `tensor_argument_validator` ensures; without one, both parts
  // would be the whole text. "a=b=c" gives "a" and "b=c".
  const auto equals = argument.find('=');
  return {argument.substr(0, equals), argument.substr(equals + 1)};
}

// Whether `path` is read through rather than mapped: standard input, and a file that is neither
// regular nor a folder (a pipe, a FIFO, a device such as /dev/stdin). A path that cannot be
// looked at is left to the mapping, which says why.
bool reads_as_stream(const std::string& path) {
  if (path == "-") return true;
  struct stat status {};
  // A path with a NUL inside would be cut short by c_str(), and stat would then look at a
  // different file.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &status) != 0) return false;
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

}  // namespace

std::vector<std::string> tensor_files(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  files.reserve(arguments.size());
  for (const std::string& argument : arguments) files.push_back(split_tensor_argument(argument).second);
  return files;
}

std::optional<std::string> repeated_tensor_name(const std::vector<std::string>& arguments) {
  std::set<std::string> names;
  for (const std::string& argument : arguments) {
    std::string name = split_tensor_argument(argument).first;
    // Stops at the first repeat met: for names a, b, b, a the answer is b. The insert copies
    // `name`, so it is still whole when returned.
    if (!names.insert(name).second) return name;
  }
  return std::nullopt;
}

// The length test keeps a bare ".npy" from counting. Case matters, so "x.NPY" is taken as raw
// bytes.
bool is_npy_path(std::string_view path) { return path.size() > 4 && path.ends_with(".npy"); }

std::optional<std::vector<HostTensorFile>> open_host_tensors(
    const kiv_package::Application& app, const std::vector<std::string>& arguments) {
  std::vector<HostTensorFile> tensors;
  tensors.reserve(arguments.size());
  for (const std::string& argument : arguments) {
    const auto [name, path] = split_tensor_argument(argument);
    const auto binding = kiv_package::find_tensor(app, name);
    if (!binding) {
      report_failure(name, binding.error().detail());
      return std::nullopt;
    }
    if (reads_as_stream(path)) {
      const std::string subject = path == "-" ? "standard input" : path;
      auto input = open_input(path);
      if (!input) {
        report_failure(subject, input.error().detail());
        return std::nullopt;
      }
      // Standard input has no name to judge by, so its first bytes decide; a pipe or device goes
      // by its extension.
      const TensorFormat format =
          path == "-" ? TensorFormat::ByMagic : (is_npy_path(path) ? TensorFormat::Npy : TensorFormat::Raw);
      auto bytes = read_tensor_stream(**binding, **input, format);
      if (!bytes) {
        report_failure(subject, bytes.error());
        return std::nullopt;
      }
      HostTensorFile& entry = tensors.emplace_back(HostTensorFile{path, std::nullopt, std::move(*bytes), {}});
      // Set only once the bytes have moved into the entry, so that the tensor views the buffer the
      // entry owns.
      entry.tensor = {*binding, entry.read};
      continue;
    }
    auto file = kiv_package::MappedFile::open(path);
    if (!file) {
      report_failure(path, file.error().detail());
      return std::nullopt;
    }
    std::span<const std::byte> bytes = file->bytes();
    if (is_npy_path(path)) {
      const auto array = read_npy(bytes);
      if (!array) {
        report_failure(path, array.error());
        return std::nullopt;
      }
      // From here on `bytes` is the data without the header, so the size check below serves raw
      // and .npy files alike.
      bytes = array->data;
      if (auto fits = kiv_package::check_host_array(**binding, array->typestr, array->shape); !fits) {
        report_failure(path, fits.error().message());
        return std::nullopt;
      }
    }
    if (auto fits = kiv_package::check_host_tensor(**binding, bytes.size()); !fits) {
      report_failure(path, fits.error().message());
      return std::nullopt;
    }
    // `bytes` was taken before the mapping moves into the entry, so this relies on the move
    // leaving the mapped address as it was.
    tensors.push_back({path, std::move(*file), {}, {*binding, bytes}});
  }
  return tensors;
}

}  // namespace kivpkg
