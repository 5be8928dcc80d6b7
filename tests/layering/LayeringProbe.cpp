// Compiled against one library's include paths by the layering tests.
#include B2D_PROBE_HEADER
