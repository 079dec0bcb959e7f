#pragma once
// How the web view draws. WebKit composites the page and paints it with OpenGL, on the
// graphics card it finds through the kernel's render nodes; without one it does both
// with Mesa's software OpenGL on the processors. That path costs far more than painting
// the page itself on the processors: a board of a thousand units whose levels move
// every second then draws a few frames a second and keeps the processors busy with the
// rasteriser's threads. Without a render node the window therefore draws unaccelerated:
// WebKit paints only what changed, into a bitmap the window shows.
#include <filesystem>

namespace omvela::shell {

// Whether a render node is there ("renderD128" and on) in `dri`, the kernel's folder of
// graphics devices. A folder that is missing or unreadable holds none.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri") noexcept;

}  // namespace omvela::shell
