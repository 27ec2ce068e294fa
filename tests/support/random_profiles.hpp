#pragma once

// Random profile plans and runs of them, for the tests of the traces: few names, so that
// neighbours repeat; activities that touch, overlap, nest, repeat, last nothing or end before
// they start; runs whose steps last nothing, one cycle or thousands, and tiles that stop part way
// or never start.

#include <cstddef>
#include <random>
#include <vector>

#include "kiv_package/application.hpp"

namespace kiv_package::testing {

// Plans for 1 to 6 distinct tiles below 5000, each of up to 8 steps.
Application random_plans(std::mt19937_64& random);

// A profile buffer of a run of `app`'s plans.
std::vector<std::byte> random_buffer(const Application& app, std::mt19937_64& random);

}  // namespace kiv_package::testing
