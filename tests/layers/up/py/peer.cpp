// The two programs may not include each other.
#include "server/serve.h"
