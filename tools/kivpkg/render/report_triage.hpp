#pragma once

// The report page's "Triage" data: how each tile ended a run (kivpkg report --memory).

#include <rapidjson/writer.h>

#include <kiv_package/application.hpp>
#include <kiv_package/triage.hpp>

#include "kivpkg/render/json_out.hpp"

namespace kivpkg {

// How a tile ended, as the page colours it.
// Disagrees: the word is gainsaid by the profile or the outputs, so it is drawn as neither.
enum class TileEnding { Finished, Faulted, Running, NotStarted, OtherState, NoDiagnostics, Disagrees };

// Writes the key "triage": `tile`, `ending` (TileEnding) and `line` (its --tiles line) per tile in
// package order; `groups`, [line, [tiles]] largest first; `outputs`, a line per output binding;
// `allFinished`; `warnings`, the lines that make the dumps doubtful (first on the page).
void write_triage_data(rapidjson::Writer<ScriptSafeOut>& w, const kiv_package::Application& app,
                       const kiv_package::Triage& triage);

}  // namespace kivpkg
