#pragma once
#include "core/os_error.hpp"

namespace tw::platform {

using tw::os_error_text;

}  // namespace tw::platform
