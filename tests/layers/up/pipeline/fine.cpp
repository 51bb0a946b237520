// Arrows down and within the folder are allowed.
#include "pipeline/router.h"
#include "edge/http.h"
#include "vm/text.h"
