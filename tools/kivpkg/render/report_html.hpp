#pragma once

// The HTML report of a package: one self-contained page (style, script and data inline) that
// draws tile memory, bindings, the host exchange and the profile plans.

#include <ostream>
#include <span>
#include <string_view>

#include <kiv_package/application.hpp>
#include <kiv_package/compare_profiles.hpp>
#include <kiv_package/finding.hpp>
#include <kiv_package/profile_report.hpp>
#include <kiv_package/size.hpp>
#include <kiv_package/triage.hpp>

namespace kivpkg {

// Writes the page to `out`; `package_name` is shown as the page's title. Every text from the
// package reaches the page only as escaped JSON data that the script inserts as text. With `run`
// (a run of the package's own plans) the page has a "Profile run" section; `findings` (those of
// a package that does not validate) head the page when there are any. With `comparison` (of
// `run`, the first of the candidate's runs, against a baseline's runs) it has a "Compared with
// baseline" section, and the "Profile run" section says which of the runs it shows; with `triage`
// (of a run's tile memory) a "Triage" section. "Where memory goes" is always there; with
// `size_baseline` (an older package's attribution) it shows the growth since. The caller checks
// the stream's state.
void write_report_html(const kiv_package::Application& app, std::string_view package_name,
                       std::ostream& out, const kiv_package::ProfileReport* run = nullptr,
                       std::span<const kiv_package::Finding> findings = {},
                       const kiv_package::ProfileComparison* comparison = nullptr,
                       const kiv_package::Triage* triage = nullptr,
                       const kiv_package::SizeAttribution* size_baseline = nullptr);

}  // namespace kivpkg
