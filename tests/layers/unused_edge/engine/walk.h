// An engine that includes the rules alone, so its allowed edge to the index is unused.
#pragma once

#include "rules/rule.h"
