/*
 * Maps scheme names to their handlers.
 */
#include "shell/app_schemes.hpp"

#include "shell/twfile.hpp"
#include "shell/twraster.hpp"

namespace tw {

const std::map<std::string, SchemeHandler>& app_schemes() {
  // Never deleted, so the table stays usable while other statics are destroyed at exit.
  static const auto* schemes = new std::map<std::string, SchemeHandler>{
      {"twfile", serve_twfile_request},
      {"twraster", serve_twraster_request},
  };
  return *schemes;
}

}  // namespace tw
