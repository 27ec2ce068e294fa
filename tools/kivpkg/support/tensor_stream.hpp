#pragma once

// A host tensor read from a stream (standard input, a pipe or FIFO, a device), whose length is
// known only once it ends: no more is read or held than the tensor needs and one byte past it,
// so that an endless or hostile stream costs at most the tensor's own size.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include <kiv_package/bindings.hpp>
#include <kiv_package/input.hpp>

namespace kivpkg {

enum class TensorFormat {
  Raw,
  Npy,
  // A .npy when the stream starts with its magic string, else raw: for standard input, which
  // has no name to tell.
  ByMagic,
};

// The bytes of `binding`'s host tensor from `input`: raw, exactly the binding's size, or the
// data of a .npy file, whose header is read first and checked against the binding before
// exactly the data it declares. On failure, the reason, said as a file of those bytes would
// have it said (a stream longer than the tensor "holds more").
std::expected<std::vector<std::byte>, std::string> read_tensor_stream(const kiv_package::Binding& binding,
                                                                      kiv_package::InputStream& input,
                                                                      TensorFormat format);

}  // namespace kivpkg
