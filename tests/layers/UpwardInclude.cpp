// Compiled as a member of a lower layer with a higher layer's header named
// in ORVEX_UPWARD_HEADER: the include must not be found.
#include ORVEX_UPWARD_HEADER
