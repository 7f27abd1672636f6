#pragma once

// The terminal the tool's standard output is drawn on, where it is one.
namespace terminalscreen {

// Its width in character cells, asked of the terminal each time (it may have been
// resized since); 0 when standard output is no terminal or the system will not say.
int columns();

// The terminal is gone (closed, or the SSH connection under it dropped): whatever of
// standard input, output and error still points at it is pointed at the null device,
// so that no later write can fail or block on it. A stream sent to a file or a pipe
// is left alone.
void letGo();

} // namespace terminalscreen
