#pragma once

// Everything a user of the library needs.
#include "kiv_package/application.hpp"
#include "kiv_package/diagnostics.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/input.hpp"
#include "kiv_package/validation.hpp"
