#include "app/run.hpp"

#include <gtk/gtk.h>

#include "app/desktop_host.hpp"

namespace tw {

int run(int argc, char** argv) {
  gtk_init(&argc, &argv);
  DesktopHost host(DesktopConfig{});
  set_host(&host);
  return host.run();
}

}  // namespace tw
