#pragma once

#include "clioptions.h"

// `report`: the line's figures from its shared database, as tables for people, JSON
// Lines (one object per row, with its "view") or CSV (each view with its header, a
// blank line between them). Returns the exit status.
int runReport(const CliOptions& options);
