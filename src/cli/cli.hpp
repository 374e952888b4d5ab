// Everything a command file needs: the `CLI` record, the command tree, the configuration store
// and the application's vocabulary.
#pragma once

#include "cli/cmd.hpp"
#include "cli/config.hpp"
#include "cli/utils.hpp"
#include "tallyvane/tallyvane.hpp"
