#include "shell/gtk/engine_environment.h"

#include <glib.h>

#include "shell/gtk/render_node.h"

namespace velmora::shell::gtk {

namespace {

// Sets `name` unless the user has set it.
void set_default(const char* name, const char* value) { g_setenv(name, value, FALSE); }

}  // namespace

void prepare_engine_environment() {
  // No GPU. The card is a few hundred pixels of text that the web process paints into shared
  // memory (hardware acceleration is off for the web view), so nothing here needs OpenGL, yet
  // by default three probes load a GL driver anyway, and a Mesa driver brings LLVM with it:
  // about 10 MiB of relocated library data resident in the host for its whole life, and
  // 100-300 ms of start-up.
  //   - GDK asks GLX for the best visuals when the display opens (once per X session; it
  //     caches the answer on the root window). GDK_GL=disable skips that.
  //   - WebKit's UI process opens an EGL display to choose how the web process hands over its
  //     frames. WEBKIT_DISABLE_DMABUF_RENDERER=1 takes the shared-memory path, which needs none.
  //   - It also opens EGL only to learn the GPU's render node for the web process. Naming the
  //     node answers that without a probe: the first render node, as the probe would find on
  //     a machine with one GPU, or /dev/null when there is none, after which the web process
  //     sets up its own display without a GPU device.
  // The web process still opens a display of its own; the engine does not run without one.
  // If a later WebKit ignores one of these, the only cost is the memory above: the page is
  // drawn the same either way.
  set_default("GDK_GL", "disable");
  set_default("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  set_default("WEBKIT_WEB_RENDER_DEVICE_FILE", first_render_node().c_str());

  // No JIT compilers in the script engine: the page's script is a few kilobytes that run
  // once a second, which the interpreter does in well under a millisecond, and the compilers'
  // threads, code and executable memory cost about 1.4 MiB across the processes. An engine
  // without writable executable memory is also a smaller target. The engine reads its options
  // from JSC_<option> variables as it starts, in this process and in the helpers.
  set_default("JSC_useJIT", "false");

  // The helper processes read these when they start; this process has read its own already.
  //   - The C allocator raises its trim and mmap thresholds as a process frees large blocks,
  //     after which freed memory stays in the process; fixed thresholds keep handing it back
  //     (about 0.6 MiB in the web process).
  //   - GLib's slice allocator keeps its own caches of small blocks; GLib 2.76 and later
  //     use plain malloc anyway, which this asks of older ones.
  set_default("GLIBC_TUNABLES",
              "glibc.malloc.trim_threshold=131072:glibc.malloc.mmap_threshold=131072");
  set_default("G_SLICE", "always-malloc");
}

}  // namespace velmora::shell::gtk
