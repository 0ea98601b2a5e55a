#pragma once

namespace velmora::shell::gtk {

// Sets, before GTK and WebKit start, the environment that keeps this process and the web
// engine's helper processes (which inherit it) small: no GPU probing, and a C heap that hands
// freed memory back. Values the user has set are kept.
void prepare_engine_environment();

}  // namespace velmora::shell::gtk
