#pragma once

#include "args.h"
#include "frame.h"

#include <string>
#include <string_view>

// Deliberately simple readings that the fuzz targets hold the tool's fast
// code against: whole texts in memory, one character at a time, the C
// library where it reads the same thing.

// The frame scan on the whole file text.
ScanResult reference_scan(std::string_view text);

// The argument tests and path completion.
ArgumentFault reference_arguments(const std::vector<std::string> &args,
                                  const std::string &working_directory, Arguments &out);
