// Collectors of the inventory, disk, NFS and connection families. They do
// not collect yet: each leaves its record as it is and writes no element, so
// the cycle runs its steps in order with nothing to save for them.
#include "datacollector.h"

