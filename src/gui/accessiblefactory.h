#pragma once

// Gives the controls Qt cannot describe by itself their accessible
// interfaces: the content area that offers only what a user can see, text
// labels (a value read with its caption, the page title as a heading), and the
// busy indicator. Installing more than once does nothing.
void installAccessibleFactory();
