// The platform reaching into the index.
#pragma once

#include "rules/run_fault.h"
#include "index/rule_sets.h"
