// The executable builder moved to the shared test support.
#pragma once

#include "support/PEFixture.h"
