#pragma once

#include <memory>
#include <string>

#include "cli/output_target.h"

namespace quillmar::cli {

// A regular file written under a temporary name beside it and renamed into place on commit.
std::unique_ptr<OutputTarget> openReplacingOutput(const std::string& name, const std::string& shown,
                                                  const Interruption& interruption);

}  // namespace quillmar::cli
