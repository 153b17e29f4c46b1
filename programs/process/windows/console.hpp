#pragma once

// What the process can learn about the console it runs in, for deciding whether the console's
// window would close before its output has been read.
namespace arcpatch::process::windows {

// Whether no other process is attached to this process's console. So it is when Windows made the
// console for this process, as it does for a console program started from Explorer, whose window
// then closes with it.
bool alone_on_console();

// Whether standard input is a console, where someone can press Enter.
bool input_is_console();

}  // namespace arcpatch::process::windows
