// A room low on the line that includes one above it.
#pragma once

#include "rules/rule.h"
#include "engine/walk_engine.h"
