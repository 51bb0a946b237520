// An arrow up: ops/ may not use start-up.
#pragma once
#include "server/config.h"
