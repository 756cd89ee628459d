// The program including a test double.
#include "support/fake_clock.h"
