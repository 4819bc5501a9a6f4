// The one place that knows every subsystem's command table.
#include <vector>

#include "account/account_commands.hpp"
#include "api/chat/chat_commands.hpp"
#include "api/circles/circles_commands.hpp"
#include "api/courses/courses_commands.hpp"
#include "api/documents/document_commands.hpp"
#include "api/downloads/download_commands.hpp"
#include "api/exams/exams_commands.hpp"
#include "api/learner/learner_commands.hpp"
#include "api/media/media_commands.hpp"
#include "api/calls/calls_commands.hpp"
#include "api/notifications/notifications_commands.hpp"
#include "api/planner/planner_commands.hpp"
#include "api/profile/profile_commands.hpp"
#include "api/study_sets/study_sets_commands.hpp"
#include "auto_import/auto_import_commands.hpp"
#include "auto_import/found_commands.hpp"
#include "db/local_commands.hpp"
#include "shell/builtin_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/open_with_commands.hpp"
#include "shell/updater.hpp"
#include "viewer/pdfium_commands.hpp"
#include "viewer/raster_post.hpp"
#include "viewer/viewer_commands.hpp"
#include "web_import/web_commands.hpp"

namespace tw {

// Joins the subsystems' command tables into one vector on the first call and returns a view of
// that same vector each time. The static local is initialised once, even when threads make the
// first call together, and the vector isn't changed afterwards, so the returned spans stay valid.
// Entries keep the order of the list and of their table, and names aren't compared, so a duplicate
// would stay in.
std::span<const CommandDef> registered_commands() {
  static const auto* all = [] {
    // Allocated and not deleted, so the table outlives the destructors of static objects that run
    // at exit.
    auto* v = new std::vector<CommandDef>;
    // One table per line, so areas added side by side merge without conflict.
    for (auto table : {
             // The loop deduces a single element type from this list, so each function has to
             // return the same span type. Tables of 2 and 3 entries would give 5, the second
             // starting at index 2.
             builtin_commands(),
             account::account_commands(),
             db::db_commands(),
             open_with_commands(),
             updater_commands(),
             web_import::web_import_commands(),
             api::courses::courses_commands(),
             api::exams_commands(),
             api::study_sets_commands(),
             chat::chat_commands(),
             api::profile::profile_commands(),
             api::notifications::notifications_commands(),
             downloads::download_commands(),
             api::circles::circles_commands(),
             documents::document_commands(),
             api::learner_commands(),
             api::planner_commands(),
             viewer::viewer_commands(),
             viewer::pdfium_commands(),
             api::media::media_commands(),
             api::calls::calls_commands(),
             viewer::raster_post_commands(),
             auto_import::found_commands(),
             auto_import::auto_import_commands(),
         })
      v->insert(v->end(), table.begin(), table.end());
    return v;
  }();
  return *all;
}

}  // namespace tw
