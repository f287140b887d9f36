#pragma once

#include <functional>

namespace ui {

// Runs `job`, a call that blocks for as long as it works (a transmission), on a thread of its own, and returns when
// it has ended, throwing what it threw. Meanwhile the windows answer the window manager (its pings, so that it
// never offers to kill a window that merely plays a sound) and repaint, and nothing else happens, just as if the
// call had blocked here: the user's clicks and keys and the window manager's close requests are held and handled
// after it, and no timer fires during it. A timer that fell due meanwhile fires once afterwards, as after any
// blocking call, and then keeps its own time.
void RunBlockingJob(const std::function<void()>& job);

}  // namespace ui
