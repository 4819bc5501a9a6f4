#pragma once
#include "core/write_all.hpp"

namespace tw::platform {

using tw::write_all;

}  // namespace tw::platform
