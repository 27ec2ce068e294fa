#pragma once

// Tensors given on the command line as NAME=FILE: the binding NAME of the package and the bytes
// of FILE, raw or the data of a .npy file. A regular file is mapped; standard input ("-"), a pipe
// or FIFO and a device are read as streams, no further than the tensor's size.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include <kiv_package/application.hpp>
#include <kiv_package/error.hpp>
#include <kiv_package/mapped_file.hpp>
#include <kiv_package/tensor_io.hpp>

namespace kivpkg {

struct HostTensorFile {
  std::string path;  // as given, "-" for standard input
  std::optional<kiv_package::MappedFile> file;  // a regular file's bytes
  std::vector<std::byte> read;  // a stream's bytes
  kiv_package::HostTensor tensor;
};

// Accepts NAME=FILE with both parts non-empty, so anything else is a usage error.
CLI::Validator tensor_argument_validator();

// Opens every NAME=FILE of `arguments`. On the first failure reports it ("kivpkg: NAME: ..."
// for a tensor the package lacks, "kivpkg: FILE: ..." for a file that cannot be read or is not
// its tensor's size, "kivpkg: standard input: ..." for "-") and returns nothing. A FILE ending
// in .npy is a .npy file; standard input is one when it starts as one.
std::optional<std::vector<HostTensorFile>> open_host_tensors(
    const kiv_package::Application& app, const std::vector<std::string>& arguments);

// The FILE of every NAME=FILE of `arguments`, in order: what the command reads.
std::vector<std::string> tensor_files(const std::vector<std::string>& arguments);

// The first NAME that two NAME=FILE of `arguments` share: one binding takes one file.
std::optional<std::string> repeated_tensor_name(const std::vector<std::string>& arguments);

// Whether `path` names a .npy file.
bool is_npy_path(std::string_view path);

}  // namespace kivpkg
