// Records of the inventory collectors that the collector object holds.
#pragma once

#include <string>

#include "collectors/connections.h"
#include "collectors/cpu_cloud.h"
#include "collectors/os_identification.h"
#include "collectors/system_config.h"
