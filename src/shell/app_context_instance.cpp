/*
 * Builds the context on the first call, after the provider it is handed, which outlives it.
 */
#include "shell/app_context_instance.hpp"

#include "shell/assets.hpp"

namespace tw {

const Result<AppContext>& shell_app_context() {
  static const EmbeddedAssetProvider provider(embedded_assets());
  static const Result<AppContext> context = build_app_context(&provider);
  return context;
}

}  // namespace tw
