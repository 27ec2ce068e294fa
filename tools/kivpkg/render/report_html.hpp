#pragma once

// The HTML report of a package: one self-contained page (style, script and data inline) that
// draws tile memory, bindings, the host exchange and the profile plans.

#include <ostream>
#include <string_view>

#include <kiv_package/application.hpp>

namespace kivpkg {

// Writes the page to `out`; `package_name` is shown as the page's title. Every text from the
// package reaches the page only as escaped JSON data that the script inserts as text. The
// caller checks the stream's state.
void write_report_html(const kiv_package::Application& app, std::string_view package_name,
                       std::ostream& out);

}  // namespace kivpkg
