#include "bytes_view.hpp"

#include <cstddef>

namespace kiv_package::python {

namespace {

struct BytesOwner {
  SharedBytes bytes;
};

}  // namespace

void init_bytes_view(py::module_& m) {
  py::class_<BytesOwner>(m, "_SegmentBytes", py::buffer_protocol(),
                         "Owner of segment bytes behind Segment.data memoryviews.")
      .def_buffer([](const BytesOwner& owner) {
        // The library's bytes are immutable and shared: the buffer is read-only. An empty
        // segment has no storage; its view still points somewhere valid.
        static const std::byte nothing{};
        const std::byte* data = owner.bytes.empty() ? &nothing : owner.bytes.data();
        return py::buffer_info(const_cast<std::byte*>(data), 1,
                               py::format_descriptor<std::uint8_t>::format(), 1,
                               {static_cast<py::ssize_t>(owner.bytes.size())}, {1},
                               /*readonly=*/true);
      })
      .def("__len__", [](const BytesOwner& owner) { return owner.bytes.size(); },
           "Number of bytes.");
}

py::memoryview bytes_view(const SharedBytes& bytes) {
  return py::memoryview(py::cast(BytesOwner{bytes}));
}

std::optional<SharedBytes> shared_bytes_of(py::handle value) {
  if (!PyMemoryView_Check(value.ptr())) return std::nullopt;
  const py::handle base = PyMemoryView_GET_BASE(value.ptr());
  if (base.ptr() == nullptr || !py::isinstance<BytesOwner>(base)) return std::nullopt;
  const SharedBytes& bytes = base.cast<const BytesOwner&>().bytes;
  const Py_buffer* view = PyMemoryView_GET_BUFFER(value.ptr());
  // A slice of the view is not the whole of the bytes.
  const bool whole = static_cast<std::size_t>(view->len) == bytes.size() &&
                     (bytes.empty() || view->buf == static_cast<const void*>(bytes.data()));
  if (!whole || !PyBuffer_IsContiguous(view, 'C')) return std::nullopt;
  return bytes;
}

}  // namespace kiv_package::python
