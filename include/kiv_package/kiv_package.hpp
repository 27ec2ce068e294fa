#pragma once

// Everything a user of the library needs.
#include "kiv_package/application.hpp"
#include "kiv_package/atomic_file.hpp"
#include "kiv_package/binding_size.hpp"
#include "kiv_package/diagnostics.hpp"
#include "kiv_package/dtype.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/fields.hpp"
#include "kiv_package/input.hpp"
#include "kiv_package/summary.hpp"
#include "kiv_package/symbolizer.hpp"
#include "kiv_package/tensor_io.hpp"
#include "kiv_package/tile_image.hpp"
#include "kiv_package/version.hpp"
