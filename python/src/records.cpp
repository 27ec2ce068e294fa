#include "records.hpp"

#include "bindings.hpp"

namespace kiv_package::python {

void bind_records(py::module_& m) {
  // Walks the field descriptions from the root record down: every record, list and
  // enumeration an Application holds is bound on the way.
  bind_record<Application>(m);
}

}  // namespace kiv_package::python
