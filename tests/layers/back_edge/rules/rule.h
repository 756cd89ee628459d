// A room that includes a room beside it.
#pragma once

#include "input/packet.h"
