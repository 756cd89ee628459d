// A reader that reaches past the rules into the index.
#pragma once

#include "rules/rule.h"
#include "index/skip_list.h"
