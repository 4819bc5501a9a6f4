#pragma once
// The process's application context, built once, over the embedded assets. The desktop start builds
// it first (on its own thread) and stops when it fails; later calls return the same record.
#include "context/app_context.hpp"

namespace tw {

const Result<AppContext>& shell_app_context();

}  // namespace tw
