// A unit test is held to the folder it tests.
#include "edge/http.h"
#include "pipeline/router.h"
